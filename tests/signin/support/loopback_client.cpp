/*
 * Speaks HTTP to a loopback port over a plain blocking socket. get() builds the request text, and
 * send_raw() writes it unchanged on a new connection and parses one response. Failures to connect,
 * write or read are thrown as exceptions.
 */
#include "signin/support/loopback_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

namespace tidewick::signin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

RawAnswer send_raw(std::uint16_t port, std::string_view bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  // Blocks until a whole response has arrived; there is no timeout here.
  http::read(socket, buffer, response);
  RawAnswer answer;
  answer.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    std::string name(field.name_string());
    // tolower() is undefined for most negative values, hence the cast to unsigned char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated header keeps its last value.
    answer.headers[name] = std::string(field.value());
  }
  answer.body = std::move(response.body());
  return answer;
}

RawAnswer get(std::uint16_t port, std::string_view target, std::string_view extra_headers) {
  std::string request = "GET " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                        std::string(extra_headers) + "\r\n";
  return send_raw(port, request);
}

}  // namespace tidewick::signin::testing
