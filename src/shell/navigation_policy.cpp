#include "shell/navigation_policy.h"

#include "common/url.h"

namespace tidewick::shell {

NavigationDecision decide_navigation(const platform::PageHost& page,
                                     const NavigationRequest& request) {
  // The view never opens a second window, not even for the app's own pages.
  if (!request.new_window && page.is_app_page(request.uri)) return NavigationDecision::kShow;
  const auto where = url::authority_of(request.uri);
  const bool web_address = where && (where->scheme == "http" || where->scheme == "https");
  if (web_address && request.by_user && !page.is_app_page(request.uri)) {
    return NavigationDecision::kOpenInBrowser;
  }
  return NavigationDecision::kRefuse;
}

}  // namespace tidewick::shell
