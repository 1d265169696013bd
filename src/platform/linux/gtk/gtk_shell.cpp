#include "platform/linux/gtk/gtk_shell.h"

#include <string>

#include "common/log.h"
#include "config/app_config.h"
#include "config/page_source.h"
#include "platform/linux/gtk/default_icon.h"
#include "platform/linux/gtk/main_thread.h"
#include "platform/linux/gtk/main_window.h"
#include "platform/linux/gtk/page_scheme.h"
#include "platform/linux/gtk/page_view.h"
#include "platform/linux/gtk/tray_icon.h"
#include "platform/linux/gtk/web_bridge.h"
#include "runtime/main_thread.h"
#if TIDEWICK_AUTOMATION
#include "platform/linux/gtk/automation.h"
#endif

namespace tidewick::gtk {

GtkShell::GtkShell(platform::BrowserOpener& browser) : browser_(browser) {}

GtkShell::~GtkShell() {
  tray_.reset();
  window_.reset();
  if (icon_) g_object_unref(icon_);
  if (context_) g_object_unref(context_);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  events_.add({std::string(event), std::move(payload_json)}, [this] {
    post_to_main([this] {
      const auto batch = events_.take();
      if (handlers_.page) handlers_.page->emit_all(batch);
    });
  });
}

void GtkShell::run_on_main(std::function<void()> task) {
  events_.seal_then([&] { post_to_main(std::move(task)); });
}

void GtkShell::run_in_background(std::function<void()> task) { workers_.post(std::move(task)); }

void GtkShell::request_exit(int code) {
  runtime::assert_main_thread();
  exit_code_ = code;
  exit_requested_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

int GtkShell::run(platform::ShellHandlers handlers) {
  handlers_ = std::move(handlers);
  // GDK picks the display: Wayland where the session has it, else X11.
  // GTK's own event loop, with no GtkApplication. Every start is an
  // independent Launcher (no single-instance hand-over, no actions, no
  // session inhibition), so the application object had nothing to offer,
  // and its registration on the session bus, before anything else, looked
  // for a session manager and, finding none, started the desktop portal and
  // waited for it (bench/RESULTS.md).
  if (!gtk_init_check(nullptr, nullptr)) {
    log::error("start-up abandoned: no display (Wayland or X11) can be opened");
    return platform::kStartupFailed;
  }
  start();
  if (!exit_requested_) gtk_main();
  // The event loop has ended: the tray icon and the window go with it.
  tray_.reset();
  window_.reset();
  return exit_code_;
}

void GtkShell::start() {
  // The page is what the user waits for, so its load starts before anything
  // that can wait: the web view's processes start and the page loads while
  // the set-up step builds the tray and starts the Engine. The window is
  // shown once the set-up step has succeeded.
  open_page();
  if (handlers_.setup) {
    if (Status ready = handlers_.setup(); !ready) {
      log::error("start-up abandoned: " + ready.error());
      request_exit(platform::kStartupFailed);
      return;
    }
  }
  window_->show();
}

void GtkShell::open_page() {
  if (auto icon = load_default_icon()) {
    icon_ = *icon;
    gtk_window_set_default_icon(icon_);
  } else {
    log::error(icon.error());
  }

  // Nothing of the web view's is kept on disk: the page is built in, and
  // WebKit's default folder (the user's data folder, named after the program)
  // is where an installed Launcher lives.
  context_ = webkit_web_context_new_ephemeral();
  configure_page_context(context_);
  if (!config::kPageFromDevServer) register_page_scheme(context_);
  bridge_ = std::make_unique<WebBridge>(*handlers_.page);
  window_ = std::make_unique<MainWindow>(config::kMainWindowConfig, icon_,
                                         [this](platform::Window& window,
                                                platform::WindowEvent event) {
                                           if (handlers_.window_event)
                                             handlers_.window_event(window, event);
                                         });

  bool automated = false;
#if TIDEWICK_AUTOMATION
  // Under WebDriver the session asks for the view; it is built then.
  automated = automation_requested();
  if (automated) {
    allow_automation(
        context_, [this] { return create_view(true); }, [this] { request_exit(0); });
  }
#endif
  if (!automated) create_view(false);
}

WebKitWebView* GtkShell::create_view(bool controlled_by_automation) {
  if (view_) return view_;
  NavigationPolicy policy{
      .page = *handlers_.page,
      .open_in_browser =
          [this](std::string url) {
            run_in_background([this, url = std::move(url)] {
              if (auto opened = browser_.open(url); !opened) log::error(opened.error());
            });
          },
  };
  view_ = create_page_view(context_, std::move(policy), controlled_by_automation);
  bridge_->attach(view_);
  window_->set_content(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(config::kPageStartUrl).c_str());
  return view_;
}

platform::Window* GtkShell::find_window(std::string_view label) {
  runtime::assert_main_thread();
  return label == config::kMainWindowConfig.label ? window_.get() : nullptr;
}

void GtkShell::run_script(platform::ViewId view, const std::string& script) {
  runtime::assert_main_thread();
  if (bridge_) bridge_->run_script(view, script);
}

Status GtkShell::build_tray(platform::TrayIconSettings settings) {
  runtime::assert_main_thread();
  auto tray = TrayIcon::build(std::move(settings), icon_);
  if (!tray) return Error{tray.error()};
  tray_ = std::move(*tray);
  return ok_status();
}

bool GtkShell::tray_shown() const { return tray_ && tray_->shown(); }

}  // namespace tidewick::gtk
