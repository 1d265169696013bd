// The HTTPS client on Linux: each request is made by the HTTPS helper
// (tidewick-https, shipped beside the Launcher and held from its start), so
// that no TLS library is ever loaded into the Launcher's own process.
#include "ports/https_client.h"

#include <malloc.h>

#include "common/url.h"
#include "platform/linux/https_helper_client.h"

namespace tidewick::platform {

Result<long> http_download(const HttpRequest& request,
                           const std::function<bool(std::string_view)>& sink) {
  const std::string host = url::host_and_port(request.url);
  if (request.https_only && request.url.rfind("https://", 0) != 0) {
    return Error{"refusing a request that is not HTTPS (" + host + ")"};
  }
  const auto& helper = own_https_helper();
  if (!helper) return Error{"the HTTPS helper is missing: " + helper.error() + " (" + host + ")"};
  auto status = download_through_helper(*helper, request, sink);
  // Free heap pages go back to the system once a request is done: the page's
  // silent update check makes the first one within a second of the start,
  // so this also gives back what the start left free.
  malloc_trim(0);
  return status;
}

}  // namespace tidewick::platform
