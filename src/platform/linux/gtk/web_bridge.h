// Connects views to the page bridge: injects the bridge script into the
// application's own pages, takes the page's messages to the page host, and
// runs the host's answers and events in the page.
//
// On the page's own scheme both travel as requests to it, read and answered
// as bytes: WebKit's script message handler would hand each message over,
// and webkit_web_view_evaluate_javascript each script's value back, as a
// JavaScript value, and so start a JavaScript engine in this process as well
// as in the page's. The page POSTs each message to config::kPageMessagePath;
// it keeps one GET of config::kPageInboxPath waiting, which is answered with
// the scripts for the page (a JSON array of their texts, in order) as soon as
// there are any. The
// development server's page, which is not on that scheme, keeps the script
// message handler and has its scripts run directly.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_shell.h"

namespace tidewick::gtk {

class WebBridge {
 public:
  explicit WebBridge(platform::PageHost& host) : host_(host) {}
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Gives `view` the bridge; call before it loads a page.
  void attach(WebKitWebView* view);

  // Serves a request of the page's to `path` (config::kPageMessagePath or
  // config::kPageInboxPath) on its own scheme, and finishes it: a message
  // goes to the page host; an inbox request is answered with the scripts for
  // the page, at once or once there are any. Refused, with a line in the log,
  // when the method is not the path's, or the request does not come from one
  // of the application's own pages, in an attached view showing one of them.
  // Main thread only.
  void serve(WebKitURISchemeRequest* request, std::string_view path);

  // Runs `script` in `view` while it shows one of the application's own
  // pages; drops it otherwise. Main thread only.
  void run_script(platform::ViewId id, const std::string& script);

 private:
  struct RequestUnref {
    void operator()(WebKitURISchemeRequest* request) const { g_object_unref(request); }
  };
  struct Inbox {
    std::vector<std::string> scripts;  // for the page, not yet delivered
    std::unique_ptr<WebKitURISchemeRequest, RequestUnref> waiting;
  };

  // The view of `request` when it comes from one of the application's own
  // pages in an attached view; null otherwise.
  WebKitWebView* requesting_app_page(WebKitURISchemeRequest* request) const;
  // Answers the waiting request with the scripts, when there are both.
  void deliver(Inbox& inbox);
  // The view's document is gone: so are its inbox and waiting request.
  void close_inbox(WebKitWebView* view);

  platform::PageHost& host_;
  std::set<WebKitWebView*> views_;  // attached and not yet destroyed
  std::map<WebKitWebView*, Inbox> inboxes_;
};

}  // namespace tidewick::gtk
