// Connects views to the page bridge: injects the bridge script into the
// application's own pages, takes the page's messages through a script message
// handler to the page host, and runs the host's answers and events in the page.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ports/windowing.h"

namespace tidewick::gtk {

class WebBridge {
 public:
  explicit WebBridge(platform::PageHost& host) : host_(host) {}
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Gives `view` the bridge; call before it loads a page.
  void attach(WebKitWebView* view);

  // The address of the document `view` shows; nullopt when `view` is not
  // attached or shows none. Main thread only.
  std::optional<std::string> address(platform::ViewId id) const;
  // Runs `script` in `view`, if it is attached; the window shell has checked
  // whose page it shows. Main thread only.
  void run_script(platform::ViewId id, const std::string& script);

 private:
  platform::PageHost& host_;
  std::set<WebKitWebView*> views_;  // attached and not yet destroyed
};

}  // namespace tidewick::gtk
