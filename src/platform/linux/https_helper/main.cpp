// tidewick-https: makes one HTTP(S) request for the Launcher and ends. It
// reads the request from its standard input and writes the response there as
// frames (platform/linux/https_wire.h) to its standard output. It takes no
// arguments: a request's body and headers carry secrets, which the command
// line and the environment would show to every process of the user.
//
// The TLS stack lives here rather than in the Launcher, so that its memory
// comes and goes with the request, and a fault in it cannot take the window
// down.
#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "common/proxy_address.h"
#include "platform/linux/https_helper/curl_transfer.h"
#include "platform/linux/https_helper/proxy_lookup.h"
#include "platform/linux/https_wire.h"

namespace {

namespace wire = tidewick::platform::https_wire;

// Exit statuses, for the Launcher's error text when no answer came.
constexpr int kBadRequest = 2;
constexpr int kOrphaned = 3;
constexpr int kCannotWrite = 4;

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether the Launcher still holds the other end of standard input: it keeps
// it open until it has the answer, and its end closes when it dies.
bool launcher_listening() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (::poll(&in, 1, 0) <= 0) return true;
  // Anything readable now is the end of the stream (or bytes past the
  // request's end, which no Launcher sends).
  return false;
}

}  // namespace

int main() {
  // Ends with the Launcher's thread that started it, whatever happens to it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A Launcher that went away makes the writes fail instead.
  ::signal(SIGPIPE, SIG_IGN);

  wire::RequestBuilder request;
  wire::FrameReader reader(wire::max_request_payload);
  std::string bad;
  std::array<char, 64 * 1024> buffer;
  std::size_t total = 0;
  while (!request.done()) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kBadRequest;
    total += static_cast<std::size_t>(n);
    if (total > 2 * wire::kMaxRequestBytes) return kBadRequest;
    auto fed = reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                           [&](std::string_view name, std::string_view payload) {
                             if (auto applied = request.apply(name, payload); !applied) {
                               bad = applied.error();
                               return false;
                             }
                             return !request.done();
                           });
    if (!fed || !bad.empty()) return kBadRequest;
  }
  if (reader.in_frame()) return kBadRequest;
  // The Launcher that asked may have died before the line above armed the
  // signal: then this process is some other's child now.
  if (::getppid() != request.parent()) return kOrphaned;

  // The way the desktop's settings choose for this address, with a sign of
  // life each second while a PAC file is fetched and run. An entry this
  // client cannot use (a kind of proxy it does not speak) is passed over.
  const auto addresses = tidewick::https_helper::proxies_for(request.request().url, [] {
    return write_all(wire::frame("alive", "")) && launcher_listening();
  });
  if (!addresses) return kCannotWrite;
  tidewick::https_helper::Route route;
  for (const auto& address : *addresses) {
    if (auto proxy = tidewick::proxy::parse(address)) route.push_back(std::move(*proxy));
  }
  if (route.empty()) {
    return write_all(wire::frame("fail", "the system's proxy settings name no proxy this can use"))
               ? 0
               : kCannotWrite;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  bool written = true;
  auto last_sign = std::chrono::steady_clock::now();
  const auto end = tidewick::https_helper::transfer(
      request.request(), route,
      [&](std::string_view piece) {
        while (written && !piece.empty()) {
          const auto part = piece.substr(0, wire::kMaxBodyPiece);
          written = write_all(wire::frame("body", part));
          piece.remove_prefix(part.size());
        }
        last_sign = std::chrono::steady_clock::now();
        return written;
      },
      [&] {
        // A sign of life at most once a second, so that the Launcher can
        // tell a slow transfer from a helper that hangs.
        const auto now = std::chrono::steady_clock::now();
        if (written && now - last_sign >= std::chrono::seconds(1)) {
          written = write_all(wire::frame("alive", ""));
          last_sign = now;
        }
        return written && launcher_listening();
      },
      [&](const tidewick::proxy::Proxy& proxy) {
        written = written && write_all(wire::frame("proxy", proxy.where()));
      });
  if (!written) return kCannotWrite;
  const bool answered = end.status
                            ? write_all(wire::frame("done", std::to_string(*end.status)))
                            : write_all(wire::frame(end.about_proxy ? "proxy-fail" : "fail",
                                                    end.failure.substr(0, wire::kMaxFailText)));
  curl_global_cleanup();
  return answered ? 0 : kCannotWrite;
}
