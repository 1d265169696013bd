/*
 * Chains three signals: the context announces a session, the session asks for a view, and the view
 * reports its close. One Hooks object travels through them as the handler data and carries both
 * callbacks. allow_automation has to run before a session starts, or its start goes unheard.
 */
#include "platform/linux/gtk/automation.h"

#include <cstdlib>
#include <string>

#include "config/app_config.h"

namespace tidewick::gtk {
namespace {

struct Hooks {
  std::function<WebKitWebView*()> create_view;
  std::function<void()> on_close;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  WebKitWebView* view = hooks->create_view();
  // With no view there is nothing to connect to, and the null goes back to the session.
  if (view) {
    g_signal_connect(
        view, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer d) { static_cast<Hooks*>(d)->on_close(); }), hooks);
  }
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so the one from creation is dropped here.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

bool automation_requested() { return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> create_view,
                      std::function<void()> on_close) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the process.
  auto* hooks = new Hooks{std::move(create_view), std::move(on_close)};
  // The handlers receive this raw pointer long after the function has returned, so the callbacks
  // cannot live on its stack.
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), hooks);
}

}  // namespace tidewick::gtk
