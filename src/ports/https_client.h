// The HTTP(S) client: whole-body requests and streamed downloads. TLS is always
// verified; test builds may name their own certificate authority at build time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tidewick::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent when non-empty or when the method is POST
  bool https_only =
      false;  // refuse any other scheme before sending; follow redirects to HTTPS only
  std::size_t max_response_bytes = 8u << 20;
  long connect_timeout_seconds = 15;
  long timeout_seconds = 60;  // whole transfer; 0 for none
  // A transfer that moves fewer than `min_bytes_per_second` on average over
  // any `stall_seconds` has stalled and fails, long before its time limit (a
  // server that trickles a byte now and then); 0 seconds for no such limit.
  long stall_seconds = 30;
  long min_bytes_per_second = 100;
};

// Sends the request and hands the body to `sink` piece by piece as it arrives;
// `sink` returns false to abort. Returns the status. `max_response_bytes` does
// not apply. Error texts name the host, never the query or headers.
Result<long> http_download(const HttpRequest& request,
                           const std::function<bool(std::string_view piece)>& sink);

}  // namespace tidewick::platform
