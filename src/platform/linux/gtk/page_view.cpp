/*
 * Builds the web view that shows the page and decides what it may load. create_page_view() applies
 * the settings, paints the first background and connects decide_policy(), which WebKit then calls
 * for navigations, new windows and responses. The choice among showing, opening in the browser and
 * refusing comes from shell::decide_navigation(); the code here translates WebKit's request into
 * its terms and carries out the result. configure_page_context() acts on the whole context instead
 * of one view.
 */
#include "platform/linux/gtk/page_view.h"

#include <utility>

#include "config/app_config.h"
#include "shell/navigation_policy.h"

namespace tidewick::gtk {
namespace {

// Test builds keep the inspector and the context menu for debugging.
constexpr bool kDeveloperTools = TIDEWICK_AUTOMATION;

// Returning TRUE tells WebKit that the decision has been settled here, so a branch that returns it
// must first call use or ignore. FALSE leaves the decision to WebKit.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download; the page has none.
    if (webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      return FALSE;  // the default handling: show it
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Only navigations and new windows get this far, and WebKit passes the same decision class for
  // both, which makes the cast below valid.
  const auto& policy = *static_cast<const NavigationPolicy*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // What counts as the user's doing depends on the kind of request. A new window needs a user
  // gesture, so window.open() called without one gives false. In the same view only a followed
  // link counts: a script that sets the location gives false, even inside a click handler.
  const shell::NavigationRequest request{
      .uri = uri,
      .new_window = new_window,
      .by_user = new_window ? webkit_navigation_action_is_user_gesture(action) != FALSE
                            : webkit_navigation_action_get_navigation_type(action) ==
                                  WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
  };
  switch (shell::decide_navigation(policy.page, request)) {
    case shell::NavigationDecision::kShow:
      webkit_policy_decision_use(decision);
      return TRUE;
    // The address goes to the browser and the view's own navigation is then ignored below, so the
    // current page stays in place.
    case shell::NavigationDecision::kOpenInBrowser:
      policy.open_in_browser(uri);
      break;
    case shell::NavigationDecision::kRefuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page has no use for the browser's context menu (back, reload, …).
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // TRUE stops WebKit from showing the menu.
  return TRUE;
}

void configure_settings(WebKitSettings* settings) {
  // Compositing on the GPU costs tens of MiB and start-up time and buys
  // nothing for a still page of two screens.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, kDeveloperTools);
}

}  // namespace

void configure_page_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitWebView* create_page_view(WebKitWebContext* context, NavigationPolicy policy,
                                bool controlled_by_automation) {
  WebKitSettings* settings = webkit_settings_new();
  configure_settings(settings);
  // The context and the automation flag can be set only while the view is being constructed, hence
  // g_object_new() with properties. The view holds its own reference to the settings, so ours is
  // dropped right after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                     //
                                            "web-context", context,                   //
                                            "settings", settings,                     //
                                            "is-controlled-by-automation",            //
                                            controlled_by_automation ? TRUE : FALSE,  //
                                            nullptr));
  g_object_unref(settings);
  // What the view shows until the page's first paint: the page's own
  // background rather than white.
  const auto& colour = config::kPageBackground;
  // GdkRGBA takes channels from 0 to 1, so a byte value of 51 becomes 0.2; the alpha of 1 makes
  // the background opaque.
  const GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  // The signal connection owns this heap copy of the policy and deletes it when the handler is
  // disconnected, at the latest with the view. The policy's page is only a reference, so the page
  // host must outlive the view.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide_policy), new NavigationPolicy(std::move(policy)),
      [](gpointer data, GClosure*) { delete static_cast<NavigationPolicy*>(data); },
      GConnectFlags());
  if (!kDeveloperTools)
    g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
  // The view still has GTK's floating reference, which the container it is added to takes over.
  return view;
}

}  // namespace tidewick::gtk
