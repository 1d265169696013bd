// GIO's default proxy resolver, asked once per request.
#include "platform/linux/https_helper/proxy_lookup.h"

#include <gio/gio.h>

namespace tidewick::https_helper {

std::vector<std::string> proxies_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GError* error = nullptr;
  gchar** found = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  std::vector<std::string> proxies;
  if (found == nullptr) {
    g_clear_error(&error);
    return {"direct://"};
  }
  for (gchar** each = found; *each != nullptr; ++each) proxies.emplace_back(*each);
  g_strfreev(found);
  if (proxies.empty()) proxies.emplace_back("direct://");
  return proxies;
}

}  // namespace tidewick::https_helper
