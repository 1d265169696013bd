// The web view that shows the page: settings for a small static page, and a
// navigation policy that keeps the view on the application's own origin.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "ports/windowing.h"

namespace tidewick::gtk {

struct NavigationPolicy {
  // Decides which pages are the application's own.
  const platform::PageHost& page;
  // Opens a web address in the user's default browser.
  std::function<void(std::string url)> open_in_browser;
};

// Sets the context-wide choices: the cache model for a page that is a local
// document, not a browsing session.
void configure_page_context(WebKitWebContext* context);

// A new view on `context`. Navigation to any other origin is refused, in
// every frame; a link to the web that the user follows, or that asks for a new
// window, opens in the default browser instead. `controlled_by_automation` is
// for WebDriver sessions of test builds.
WebKitWebView* create_page_view(WebKitWebContext* context, NavigationPolicy policy,
                                bool controlled_by_automation);

}  // namespace tidewick::gtk
