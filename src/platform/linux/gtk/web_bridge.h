// Connects views to the page bridge: injects the bridge script into the
// application's own pages, takes the page's messages through a script message
// handler to the page host, and runs the host's answers and events in the page.
#pragma once

#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <string_view>

#include "ports/window_shell.h"

namespace tidewick::gtk {

class WebBridge {
 public:
  explicit WebBridge(platform::PageHost& host) : host_(host) {}
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Gives `view` the bridge; call before it loads a page.
  void attach(WebKitWebView* view);

  // Runs `script` in `view` while it shows one of the application's own
  // pages; drops it otherwise. Main thread only.
  void run_script(platform::ViewId id, const std::string& script);

 private:
  platform::PageHost& host_;
  std::set<WebKitWebView*> views_;  // attached and not yet destroyed
};

}  // namespace tidewick::gtk
