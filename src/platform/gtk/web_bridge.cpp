/*
 * Ties WebKit views to the shared page bridge, with the view's pointer as its id in both
 * directions. A string posted by a page goes through on_message to the bridge together with the
 * view's current address; the bridge's scripts come back through run_script. attach sets up both
 * paths, and the handlers that drop a view's state on a new document or on destruction. Those
 * handlers keep raw pointers into this object, so it must outlive the attached views.
 */
#include "platform/gtk/web_bridge.h"

#include <utility>

namespace tidewick::gtk {
namespace {

constexpr const char* kChannel = "launcher";

// Belongs to the signal connection: attach allocates it, and the connection's destroy callback
// deletes it.
struct Attachment {
  shell::PageBridge* page_bridge;
  WebKitWebView* view;
};

// "http://127.0.0.1:5173" → "http://127.0.0.1"
std::string without_port(const std::string& origin) {
  // The search starts behind "://" so that the scheme's own colon is not taken for the port's: in
  // the example host is 7 and colon 16, which keeps the first 16 characters.
  const auto host = origin.find("://") + 3;
  const auto colon = origin.find(':', host);
  return colon == std::string::npos ? origin : origin.substr(0, colon);
}

shell::ViewId view_id(WebKitWebView* view) { return reinterpret_cast<shell::ViewId>(view); }

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto* attachment = static_cast<Attachment*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // The view's address at the time the message is served decides whether it
  // is served at all.
  const char* uri = webkit_web_view_get_uri(attachment->view);
  attachment->page_bridge->receive(view_id(attachment->view), uri ? uri : "", text);
  g_free(text);
}

}  // namespace

// bridge_ reads the member app_origin_, not the moved-from parameter; this relies on app_origin_
// being declared before bridge_.
WebBridge::WebBridge(std::string app_origin, shell::PageOperations operations)
    : app_origin_(std::move(app_origin)),
      bridge_(app_origin_, std::move(operations),
              [this](shell::ViewId id, const std::string& script) { run_script(id, script); }) {}

void WebBridge::attach(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);

  // Only the top frame of the application's own pages gets the bridge. The
  // pattern cannot name a port (the development server's); the origin check
  // of every message covers it.
  const std::string own_pages = without_port(app_origin_) + "/*";
  const char* const allow[] = {own_pages.c_str(), nullptr};
  const std::string source(bridge_script());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Connected before the channel is registered, so no message can arrive without a handler. The
  // signal's detail must be the registered channel name.
  g_signal_connect_data(
      content, (std::string("script-message-received::") + kChannel).c_str(),
      G_CALLBACK(on_message), new Attachment{&bridge_, view},
      [](gpointer data, GClosure*) { delete static_cast<Attachment*>(data); }, GConnectFlags());
  webkit_user_content_manager_register_script_message_handler(content, kChannel);

  views_.insert(view);
  // A new document starts without listeners.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                     // Committed is when the new document replaces the old one; a load that fails
                     // earlier leaves the old page and its listeners in place.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       static_cast<WebBridge*>(self)->bridge_.forget(view_id(v));
                     }
                   }),
                   this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer self) {
                     auto* bridge = static_cast<WebBridge*>(self);
                     bridge->bridge_.forget(view_id(WEBKIT_WEB_VIEW(v)));
                     bridge->views_.erase(WEBKIT_WEB_VIEW(v));
                   }),
                   this);
}

void WebBridge::emit(std::string_view event, const std::string& payload_json) {
  bridge_.emit(event, payload_json);
}

void WebBridge::run_script(shell::ViewId id, const std::string& script) {
  auto* view = reinterpret_cast<WebKitWebView*>(id);
  // The id may be the pointer of a destroyed view, so it is looked up in the set before anything
  // dereferences it.
  if (!views_.contains(view)) return;
  // Nothing reaches a page of another origin.
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_page(uri)) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tidewick::gtk
