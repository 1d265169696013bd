#include "platform/linux/gtk/web_bridge.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "common/url.h"
#include "config/page_source.h"
#include "platform/linux/gtk/page_scheme.h"
#include "shell/embedded_files.h"

namespace tidewick::gtk {
namespace {

constexpr const char* kChannel = "launcher";

struct Attachment {
  platform::PageHost* host;
  WebKitWebView* view;
};

// No message of the page's comes near this; a larger body is refused unread.
constexpr gsize kMaxMessageBytes = 16 << 20;

platform::ViewId view_id(WebKitWebView* view) { return reinterpret_cast<platform::ViewId>(view); }

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// The request's body, or nothing when it has none, cannot be read, or is too
// large. WebKit hands it over from memory, so reading does not block.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::nullopt;
  std::optional<std::string> body(std::in_place);
  char chunk[16384];
  for (;;) {
    GError* error = nullptr;
    const gssize read = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    if (read < 0) {
      g_error_free(error);
      body.reset();
      break;
    }
    if (read == 0) break;
    if (body->size() + static_cast<gsize>(read) > kMaxMessageBytes) {
      body.reset();
      break;
    }
    body->append(chunk, static_cast<std::size_t>(read));
  }
  g_object_unref(stream);
  return body;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto* attachment = static_cast<Attachment*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // The view's address at the time the message is served decides whether it
  // is served at all.
  attachment->host->receive(view_id(attachment->view), view_uri(attachment->view), text);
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

  if (config::kPageFromDevServer) {
    g_signal_connect_data(
        content, (std::string("script-message-received::") + kChannel).c_str(),
        G_CALLBACK(on_message), new Attachment{&host_, view},
        [](gpointer data, GClosure*) { delete static_cast<Attachment*>(data); }, GConnectFlags());
    webkit_user_content_manager_register_script_message_handler(content, kChannel);
  }

  views_.insert(view);
  // A new document starts without listeners.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       auto* bridge = static_cast<WebBridge*>(self);
                       bridge->host_.forget(view_id(v));
                       bridge->close_inbox(v);
                     }
                   }),
                   this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer self) {
                     auto* bridge = static_cast<WebBridge*>(self);
                     bridge->host_.forget(view_id(WEBKIT_WEB_VIEW(v)));
                     bridge->close_inbox(WEBKIT_WEB_VIEW(v));
                     bridge->views_.erase(WEBKIT_WEB_VIEW(v));
                   }),
                   this);
}

void WebBridge::serve(WebKitURISchemeRequest* request, std::string_view path) {
  const bool message = path == config::kPageMessagePath;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != (message ? "POST" : "GET")) {
    return finish_request(request, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", {});
  }
  WebKitWebView* view = requesting_app_page(request);
  if (!view) return finish_request(request, SOUP_STATUS_FORBIDDEN, "text/plain", {});

  if (!message) {
    Inbox& inbox = inboxes_[view];
    // A newer request of the page's takes over from an older one.
    if (inbox.waiting)
      finish_request(inbox.waiting.get(), SOUP_STATUS_NO_CONTENT, "text/plain", {});
    inbox.waiting.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    return deliver(inbox);
  }
  const auto body = read_body(request);
  if (!body) {
    log::error("page bridge: an unreadable or oversized message was refused");
    return finish_request(request, SOUP_STATUS_BAD_REQUEST, "text/plain", {});
  }
  // Answered first: the page sends its next message once this one is taken.
  finish_request(request, SOUP_STATUS_NO_CONTENT, "text/plain", {});
  host_.receive(view_id(view), view_uri(view), *body);
}

WebKitWebView* WebBridge::requesting_app_page(WebKitURISchemeRequest* request) const {
  // The request names the view it came from, not the frame. The view's page
  // must be one of the application's own, and so must the requesting
  // document (its Referer, which a page cannot forge). A document of another
  // origin inside it (the navigation policy lets only the application's own
  // pages load, but one sandboxed without its origin still has an origin of
  // its own) also sends its origin, which must then be the application's:
  // WebKit sends none for a request to the document's own origin. A frame of
  // the application's own origin cannot be told apart, but it could reach the
  // top frame's bridge anyway.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!view || !views_.contains(view)) {
    log::error("page bridge: a request from an unknown view was refused");
    return nullptr;
  }
  const std::string uri = view_uri(view);
  if (!host_.is_app_page(uri)) {
    log::error("page bridge: message from " + url::origin(uri) + " refused");
    return nullptr;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!referer || !host_.is_app_page(referer) ||
      (origin && !host_.is_app_page(std::string(origin) + "/"))) {
    log::error(std::string("page bridge: message from a frame of ") +
               (origin    ? origin
                : referer ? url::origin(referer)
                          : std::string("no origin")) +
               " refused");
    return nullptr;
  }
  return view;
}

void WebBridge::deliver(Inbox& inbox) {
  if (!inbox.waiting || inbox.scripts.empty()) return;
  // ASCII only, as the scripts are.
  const std::string body = nlohmann::json(std::exchange(inbox.scripts, {}))
                               .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  finish_request(inbox.waiting.get(), SOUP_STATUS_OK, "application/json", body);
  inbox.waiting.reset();
}

void WebBridge::close_inbox(WebKitWebView* view) {
  const auto it = inboxes_.find(view);
  if (it == inboxes_.end()) return;
  // What was for the document that is gone goes with it.
  if (it->second.waiting) {
    finish_request(it->second.waiting.get(), SOUP_STATUS_NO_CONTENT, "text/plain", {});
  }
  inboxes_.erase(it);
}

void WebBridge::run_script(platform::ViewId id, const std::string& script) {
  auto* view = reinterpret_cast<WebKitWebView*>(id);
  if (!views_.contains(view)) return;
  // Nothing reaches a page of another origin.
  if (!host_.is_app_page(view_uri(view))) return;
  if (config::kPageFromDevServer) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // WebKit would hand back each script's value to this process as a
  // JavaScript value, so the page takes them from its inbox instead.
  Inbox& inbox = inboxes_[view];
  inbox.scripts.push_back(script);
  deliver(inbox);
}

}  // namespace tidewick::gtk
