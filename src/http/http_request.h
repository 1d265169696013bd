// A whole-body HTTPS request, the same on every system: the system's streamed
// download with a bound on what is collected.
#pragma once

#include <string>

#include "common/result.h"
#include "ports/https_client.h"

namespace tidewick::http {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Sends the request and reads the whole response body (at most
// max_response_bytes). Error texts name the host, never the query or headers.
// Any thread but the main one: it blocks for the whole transfer.
Result<HttpResponse> http_request(const platform::HttpRequest& request);

}  // namespace tidewick::http
