#include "platform/linux/gtk/gtk_desktop.h"

#include <glib-unix.h>

#include <csignal>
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
#if TIDEWICK_AUTOMATION
#include "platform/linux/gtk/automation.h"
#endif

namespace tidewick::gtk {

GtkDesktop::GtkDesktop(platform::BrowserOpener& browser)
    : shell::WindowShell(&post_to_main), browser_(browser) {}

GtkDesktop::~GtkDesktop() {
  disarm_timer();
  tray_.reset();
  window_.reset();
  if (icon_) g_object_unref(icon_);
  if (context_) g_object_unref(context_);
}

bool GtkDesktop::start_system() {
  // GDK picks the display: Wayland where the session has it, else X11.
  // GTK's own event loop, with no GtkApplication. Every start is an
  // independent Launcher (no single-instance hand-over, no actions, no
  // session inhibition), so the application object had nothing to offer,
  // and its registration on the session bus, before anything else, looked
  // for a session manager and, finding none, started the desktop portal and
  // waited for it (bench/RESULTS.md).
  if (!gtk_init_check(nullptr, nullptr)) {
    log::error("start", "start-up abandoned: no display (Wayland or X11) can be opened");
    return false;
  }
  session_signals_ = {
      {{this, SIGTERM, "SIGTERM", 0}, {this, SIGHUP, "SIGHUP", 0}, {this, SIGINT, "SIGINT", 0}}};
  // GLib's handler only wakes the main loop; the work is done there.
  for (SessionSignal& watched : session_signals_) {
    watched.source = g_unix_signal_add(watched.number, &GtkDesktop::on_session_signal, &watched);
  }
  return true;
}

void GtkDesktop::run_loop() { gtk_main(); }

void GtkDesktop::quit_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkDesktop::stop_system() {
  for (SessionSignal& watched : session_signals_) {
    if (watched.source) g_source_remove(watched.source);
    watched.source = 0;
  }
  tray_.reset();
  window_.reset();
}

gboolean GtkDesktop::on_session_signal(gpointer data) {
  const auto& watched = *static_cast<const SessionSignal*>(data);
  watched.desktop->session_ended(std::string(watched.name) + " received");
  // Kept: a second signal finds the quit already under way.
  return G_SOURCE_CONTINUE;
}

Status GtkDesktop::open_window() {
  if (auto icon = load_default_icon()) {
    icon_ = *icon;
    gtk_window_set_default_icon(icon_);
  } else {
    log::error("window", icon.error());
  }

  make_context();
  bridge_ = std::make_unique<WebBridge>(page());
  window_ =
      std::make_unique<MainWindow>(config::kMainWindowConfig, icon_,
                                   [this](platform::Window& window, platform::WindowEvent event) {
                                     on_window_event(window, event);
                                   });

#if TIDEWICK_AUTOMATION
  // Under WebDriver the session asks for the view; it is built then.
  automated_ = automation_requested();
  if (automated_) {
    allow_automation(
        context_, [this] { return create_view(true); }, [this] { request_exit(0); });
  }
#endif
  if (!automated_) create_view(false);
  return ok_status();
}

void GtkDesktop::show_window() { window_->show(); }

void GtkDesktop::make_context() {
  if (context_) return;
  // Nothing of the web view's is kept on disk: the page is built in, and
  // WebKit's default folder (the user's data folder, named after the program)
  // is where an installed Launcher lives.
  context_ = webkit_web_context_new_ephemeral();
  configure_page_context(context_);
  if (!config::kPageFromDevServer) register_page_scheme(context_);
}

WebKitWebView* GtkDesktop::create_view(bool controlled_by_automation) {
  if (view_) return view_;
  NavigationPolicy policy{
      .page = page(),
      .open_in_browser =
          [this](std::string url) {
            run_in_background([this, url = std::move(url)] {
              if (auto opened = browser_.open(url); !opened) log::error("browser", opened.error());
            });
          },
  };
  view_ = create_page_view(context_, std::move(policy), controlled_by_automation);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        // Ended on purpose, by recover_page.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        log::error("page", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? "the page's process went over its memory limit"
                               : "the page's process crashed");
        static_cast<GtkDesktop*>(self)->recover_page(shell::PageFailure::kPageProcessExited);
      }),
      this);
  g_signal_connect(
      view_, "notify::is-web-process-responsive",
      G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer self) {
        if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) {
          return;
        }
        static_cast<GtkDesktop*>(self)->recover_page(shell::PageFailure::kPageProcessUnresponsive);
      }),
      this);
  bridge_->attach(view_);
  window_->set_content(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(config::kPageStartUrl).c_str());
  return view_;
}

void GtkDesktop::recover_page(shell::PageFailure failure) {
  const auto action = recovery_.decide(failure, shell::PageRecovery::Clock::now());
  if (action == shell::PageRecoveryAction::kNone) return;
  // The document is gone, and its listeners and answers with it.
  page().forget(reinterpret_cast<platform::ViewId>(view_));
  if (action == shell::PageRecoveryAction::kGiveUp) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                               GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                               "%s", std::string(shell::kPageGivenUpMessage).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::kMainWindowConfig.title).c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    return;
  }
  // A hung process cannot load a page: a new one can.
  if (failure == shell::PageFailure::kPageProcessUnresponsive) {
    webkit_web_view_terminate_web_process(view_);
  }
  // The start page, which takes up the state the page saved.
  webkit_web_view_load_uri(view_, std::string(config::kPageStartUrl).c_str());
}

bool GtkDesktop::arm_timer(std::chrono::milliseconds delay) {
  timer_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      +[](gpointer self) -> gboolean {
        auto* desktop = static_cast<GtkDesktop*>(self);
        desktop->timer_ = 0;
        desktop->timer_fired();
        return G_SOURCE_REMOVE;
      },
      this);
  return timer_ != 0;
}

void GtkDesktop::disarm_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

void GtkDesktop::release_view() {
  if (!view_) return;
  // The bridge forgets the view's document as the view goes; its web process
  // ends with it.
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  // The context's network process ends with the context.
  if (!automated_ && context_) {
    g_object_unref(context_);
    context_ = nullptr;
  }
}

Status GtkDesktop::restore_view() {
  if (view_) return ok_status();
  make_context();
  create_view(automated_);
  return ok_status();
}

platform::Window* GtkDesktop::main_window() { return window_.get(); }

std::optional<std::string> GtkDesktop::page_address(platform::ViewId view) const {
  if (!bridge_) return std::nullopt;
  return bridge_->address(view);
}

void GtkDesktop::run_in_page(platform::ViewId view, const std::string& script) {
  bridge_->run_script(view, script);
}

void GtkDesktop::on_window_event(platform::Window& window, platform::WindowEvent event) {
  if (event == platform::WindowEvent::kCloseRequested && tray_ && tray_->pending()) {
    close_waits_for_tray_ = true;
    return;
  }
  window_event(window, event);
}

void GtkDesktop::on_tray_presence() {
  if (!close_waits_for_tray_ || !tray_ || tray_->pending()) return;
  close_waits_for_tray_ = false;
  window_event(*window_, platform::WindowEvent::kCloseRequested);
}

Status GtkDesktop::make_tray(platform::TrayIconSettings settings) {
  auto tray = TrayIcon::build(
      std::move(settings), icon_,
      {.on_presence = [this] { on_tray_presence(); },
       .shown_window = [this] { return window_ ? window_->on_screen() : nullptr; }});
  if (!tray) return Error{tray.error()};
  tray_ = std::move(*tray);
  return ok_status();
}

bool GtkDesktop::tray_visible() const { return tray_ && tray_->shown(); }

}  // namespace tidewick::gtk
