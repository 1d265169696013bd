/*
 * Carries requests from a socket to the UI thread and the answers back. A detached thread accepts
 * one connection at a time and cuts what arrives into lines; a line holding a JSON object goes
 * through on_ui_thread, which blocks the socket thread until `serve` has answered. Requests are
 * therefore handled strictly in order, and a second connection waits until the first one ends.
 */
#include "control_channel.h"

#include <winsock2.h>

#include <string>
#include <thread>

#include "message_loop.h"

namespace webview2_stand_in {
namespace {

void serve_connection(SOCKET connection,
                      const std::function<nlohmann::json(const nlohmann::json&)>& serve) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const int got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // One read may bring part of a line or several lines: each whole line is answered, and a tail
    // without its newline waits in `pending`.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      // With exceptions off, a malformed line gives a discarded value, which is not an object and
      // so gets the error answer.
      const auto request = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      const nlohmann::json answer = request.is_object()
                                        ? on_ui_thread([&] { return serve(request); })
                                        : nlohmann::json{{"error", "not a JSON object"}};
      const std::string line = answer.dump() + "\n";
      // A send may take only part of the line, so the rest is offered again.
      for (std::size_t sent = 0; sent < line.size();) {
        const int wrote =
            ::send(connection, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (wrote <= 0) return;
        sent += static_cast<std::size_t>(wrote);
      }
    }
  }
}

}  // namespace

void start_control_channel(std::function<nlohmann::json(const nlohmann::json&)> serve) {
  static bool started = false;
  char port[16];
  if (started ||
      ::GetEnvironmentVariableA("TIDEWICK_WEBVIEW2_STAND_IN_PORT", port, sizeof port) == 0)
    return;
  // Set before the steps that can fail, so a failed start is not tried again.
  started = true;
  // The thread runs in this library until the process ends: it stays loaded.
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&started), &self);
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(std::stoi(port)));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    note({{"error", "the control channel cannot listen"}});
    return;
  }
  std::thread([listener, serve = std::move(serve)] {
    for (;;) {
      const SOCKET connection = ::accept(listener, nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      serve_connection(connection, serve);
      ::closesocket(connection);
    }
  }).detach();
}

}  // namespace webview2_stand_in
