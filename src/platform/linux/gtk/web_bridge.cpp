/*
 * Carries strings between web pages and the page host. A page's message comes in through a handler
 * on the view's content manager and goes to the host with the view's id and current address;
 * scripts travel the other way through run_script. An id is just the view's pointer as a number,
 * so views_ records which pointers are still live, and both address and run_script look there
 * before touching one.
 */
#include "platform/linux/gtk/web_bridge.h"

#include <utility>

#include "common/url.h"
#include "config/page_source.h"
#include "shell/embedded_files.h"

namespace tidewick::gtk {
namespace {

constexpr const char* kChannel = "launcher";

// Owned by the message signal's closure, which deletes it; the host is only pointed to and must
// outlive that closure.
struct Attachment {
  platform::PageHost* host;
  WebKitWebView* view;
};

platform::ViewId view_id(WebKitWebView* view) { return reinterpret_cast<platform::ViewId>(view); }

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto* attachment = static_cast<Attachment*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // The view's address at the time the message is served decides whether it
  // is served at all.
  const char* uri = webkit_web_view_get_uri(attachment->view);
  attachment->host->receive(view_id(attachment->view), uri ? uri : "", text);
  g_free(text);
}

}  // namespace

void WebBridge::attach(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);

  // Only the top frame of the application's own pages gets the bridge. The
  // pattern cannot name a port (the development server's); the origin check
  // of every message covers it.
  const std::string own_pages = url::origin_without_port(config::kPageOrigin) + "/*";
  const char* const allow[] = {own_pages.c_str(), nullptr};
  const std::string source(shell::bridge_script());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Connected before the channel is registered, so that no message arrives with nobody listening.
  // The detail after "::" must equal the registered name.
  g_signal_connect_data(
      content, (std::string("script-message-received::") + kChannel).c_str(),
      G_CALLBACK(on_message), new Attachment{&host_, view},
      [](gpointer data, GClosure*) { delete static_cast<Attachment*>(data); }, GConnectFlags());
  webkit_user_content_manager_register_script_message_handler(content, kChannel);

  views_.insert(view);
  // A new document starts without listeners.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                     // Commit is the point where the new document replaces the old one; forgetting
                     // earlier would cut off a page that stays when its load fails.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       static_cast<WebBridge*>(self)->host_.forget(view_id(v));
                     }
                   }),
                   this);
  // A later view could get the same pointer, so the host's record and the set's entry both go now.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer self) {
                     auto* bridge = static_cast<WebBridge*>(self);
                     bridge->host_.forget(view_id(WEBKIT_WEB_VIEW(v)));
                     bridge->views_.erase(WEBKIT_WEB_VIEW(v));
                   }),
                   this);
}

std::optional<std::string> WebBridge::address(platform::ViewId id) const {
  auto* view = reinterpret_cast<WebKitWebView*>(id);
  // Compares the pointer without following it, so the id of a destroyed view is harmless here.
  if (!views_.contains(view)) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void WebBridge::run_script(platform::ViewId id, const std::string& script) {
  auto* view = reinterpret_cast<WebKitWebView*>(id);
  if (!views_.contains(view)) return;
  // No callback is passed, so the script's result and any exception it throws are not reported
  // back.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tidewick::gtk
