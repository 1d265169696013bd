// A bare HTTP client for the callback server's tests: sends exactly the
// bytes given, so a test controls header case, junk and silence.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tidewick::signin::testing {

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Connects to 127.0.0.1:port, sends `bytes`, and reads one HTTP answer.
RawAnswer send_raw(std::uint16_t port, std::string_view bytes);

// "GET <target> HTTP/1.1" with a Host header and `extra_headers` (each
// "Name: value\r\n").
RawAnswer get(std::uint16_t port, std::string_view target, std::string_view extra_headers = "");

}  // namespace tidewick::signin::testing
