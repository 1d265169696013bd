// Connects views to the page bridge: injects the bridge script into the
// application's own pages, takes the page's messages to the page host, and
// runs the host's answers and events in the page.
//
// The page's messages arrive as POSTs to the page's own scheme
// (config::kPageMessagePath), read as bytes: WebKit's script message handler
// would hand each one over as a JavaScript value, and so start a JavaScript
// engine in this process as well as in the page's. The development server's
// page, which is not on that scheme, keeps the script message handler.
#pragma once

#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <string_view>

#include "platform/window_shell.h"

namespace tidewick::gtk {

class WebBridge {
 public:
  explicit WebBridge(platform::PageHost& host) : host_(host) {}
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Gives `view` the bridge; call before it loads a page.
  void attach(WebKitWebView* view);

  // Serves one message POSTed to the page's scheme and returns the HTTP
  // status to answer `request` with: 204 once the page host has it, or an
  // error status when it is refused (not a POST, from an unknown view, from a
  // view not showing one of the application's own pages, from another origin,
  // or unreadable). Main thread only.
  guint take_message(WebKitURISchemeRequest* request);

  // Runs `script` in `view` while it shows one of the application's own
  // pages; drops it otherwise. Main thread only.
  void run_script(platform::ViewId id, const std::string& script);

 private:
  platform::PageHost& host_;
  std::set<WebKitWebView*> views_;  // attached and not yet destroyed
};

}  // namespace tidewick::gtk
