/*
 * Gathers a streamed download into one string, refusing the piece that would exceed the request's
 * limit.
 */
#include "http/http_request.h"

#include "common/url.h"

namespace tidewick::http {

Result<HttpResponse> http_request(const platform::HttpRequest& request) {
  HttpResponse response;
  std::string too_large;
  auto status = platform::http_download(request, [&](std::string_view piece) {
    // With a limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
    if (response.body.size() + piece.size() > request.max_response_bytes) {
      too_large = "response from " + url::host_and_port(request.url) + " is larger than " +
                  std::to_string(request.max_response_bytes) + " bytes";
      return false;
    }
    response.body.append(piece);
    return true;
  });
  // Tested before `status`, so the caller gets the size text whatever the refused download
  // reported.
  if (!too_large.empty()) return Error{too_large};
  if (!status) return Error{status.error()};
  response.status = *status;
  return response;
}

}  // namespace tidewick::http
