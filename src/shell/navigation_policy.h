// Where the page's view may go. The application's own pages are shown; a web
// address the user asked for (a followed link, a window the user opened)
// goes to the default browser; everything else is refused. Both systems' web
// views ask this one function.
#pragma once

#include <string_view>

#include "ports/windowing.h"

namespace tidewick::shell {

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;  // a request for a new window (window.open, target=_blank)
  bool by_user = false;     // a link the user followed, or a window the user asked for
};

enum class NavigationDecision { kShow, kOpenInBrowser, kRefuse };

NavigationDecision decide_navigation(const platform::PageHost& page,
                                     const NavigationRequest& request);

}  // namespace tidewick::shell
