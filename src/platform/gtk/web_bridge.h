// Connects views to the page bridge: injects the bridge script into the
// application's own pages, takes the page's messages through a script message
// handler and runs the answers and events in the page.
#pragma once

#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <string_view>

#include "shell/page_bridge.h"

namespace tidewick::gtk {

class WebBridge {
 public:
  WebBridge(std::string app_origin, shell::PageOperations operations);
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Gives `view` the bridge; call before it loads a page.
  void attach(WebKitWebView* view);

  // To every listener of `event` in every view. Main thread.
  void emit(std::string_view event, const std::string& payload_json);

  bool is_app_page(std::string_view uri) const { return bridge_.is_app_page(uri); }

 private:
  void run_script(shell::ViewId id, const std::string& script);

  std::string app_origin_;
  shell::PageBridge bridge_;
  std::set<WebKitWebView*> views_;  // attached and not yet destroyed
};

// The bridge script's text (generated at build time from bridge.js).
std::string_view bridge_script();

}  // namespace tidewick::gtk
