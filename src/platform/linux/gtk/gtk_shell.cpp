#include "platform/linux/gtk/gtk_shell.h"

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
#include "runtime/main_thread.h"
#if TIDEWICK_AUTOMATION
#include "platform/linux/gtk/automation.h"
#endif

namespace tidewick::gtk {

GtkShell::GtkShell(platform::BrowserOpener& browser)
    : browser_(browser),
      hand_off_(&post_to_main, [this](const std::vector<runtime::PageEvent>& batch) {
        if (handlers_.page) handlers_.page->emit_all(batch);
      }) {}

GtkShell::~GtkShell() {
  cancel_timer();
  tray_.reset();
  window_.reset();
  if (icon_) g_object_unref(icon_);
  if (context_) g_object_unref(context_);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  hand_off_.emit(event, std::move(payload_json));
}

void GtkShell::run_on_main(std::function<void()> task) { hand_off_.run_on_main(std::move(task)); }

void GtkShell::run_in_background(std::function<void()> task) {
  hand_off_.run_in_background(std::move(task));
}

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
    log::error("start", "start-up abandoned: no display (Wayland or X11) can be opened");
    return platform::kStartupFailed;
  }
  watch_session_signals();
  start();
  if (!exit_requested_) gtk_main();
  unwatch_session_signals();
  // The event loop has ended: the tray icon and the window go with it.
  tray_.reset();
  window_.reset();
  return exit_code_;
}

void GtkShell::watch_session_signals() {
  session_signals_ = {
      {{this, SIGTERM, "SIGTERM", 0}, {this, SIGHUP, "SIGHUP", 0}, {this, SIGINT, "SIGINT", 0}}};
  // GLib's handler only wakes the main loop; the work is done there.
  for (SessionSignal& watched : session_signals_) {
    watched.source = g_unix_signal_add(watched.number, &GtkShell::on_session_signal, &watched);
  }
}

void GtkShell::unwatch_session_signals() {
  for (SessionSignal& watched : session_signals_) {
    if (watched.source) g_source_remove(watched.source);
    watched.source = 0;
  }
}

gboolean GtkShell::on_session_signal(gpointer data) {
  const auto& watched = *static_cast<const SessionSignal*>(data);
  GtkShell& shell = *watched.shell;
  if (shell.handlers_.session_end) {
    shell.handlers_.session_end(std::string(watched.name) + " received");
  } else {
    shell.request_exit(0);
  }
  // Kept: a second signal finds the quit already under way.
  return G_SOURCE_CONTINUE;
}

void GtkShell::start() {
  // The page is what the user waits for, so its load starts before anything
  // that can wait: the web view's processes start and the page loads while
  // the set-up step builds the tray and starts the Engine. The window is
  // shown once the set-up step has succeeded.
  open_page();
  if (handlers_.setup) {
    if (Status ready = handlers_.setup(); !ready) {
      log::error("start", "start-up abandoned: " + ready.error());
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
    log::error("window", icon.error());
  }

  make_context();
  bridge_ = std::make_unique<WebBridge>(*handlers_.page);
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
}

void GtkShell::make_context() {
  if (context_) return;
  // Nothing of the web view's is kept on disk: the page is built in, and
  // WebKit's default folder (the user's data folder, named after the program)
  // is where an installed Launcher lives.
  context_ = webkit_web_context_new_ephemeral();
  configure_page_context(context_);
  if (!config::kPageFromDevServer) register_page_scheme(context_);
}

WebKitWebView* GtkShell::create_view(bool controlled_by_automation) {
  if (view_) return view_;
  NavigationPolicy policy{
      .page = *handlers_.page,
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
        static_cast<GtkShell*>(self)->recover_page(shell::PageFailure::kPageProcessExited);
      }),
      this);
  g_signal_connect(
      view_, "notify::is-web-process-responsive",
      G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer self) {
        if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) {
          return;
        }
        static_cast<GtkShell*>(self)->recover_page(shell::PageFailure::kPageProcessUnresponsive);
      }),
      this);
  bridge_->attach(view_);
  window_->set_content(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(config::kPageStartUrl).c_str());
  return view_;
}

void GtkShell::recover_page(shell::PageFailure failure) {
  const auto action = recovery_.decide(failure, shell::PageRecovery::Clock::now());
  if (action == shell::PageRecoveryAction::kNone) return;
  // The document is gone, and its listeners and answers with it.
  handlers_.page->forget(reinterpret_cast<platform::ViewId>(view_));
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

void GtkShell::start_timer(std::chrono::milliseconds delay, std::function<void()> due) {
  runtime::assert_main_thread();
  cancel_timer();
  timer_due_ = std::move(due);
  timer_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      +[](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        shell->timer_ = 0;
        auto run = std::move(shell->timer_due_);
        shell->timer_due_ = nullptr;
        if (run) run();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::cancel_timer() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  timer_due_ = nullptr;
}

void GtkShell::release_page() {
  runtime::assert_main_thread();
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

void GtkShell::restore_page() {
  runtime::assert_main_thread();
  if (view_) return;
  make_context();
  create_view(automated_);
}

platform::Window* GtkShell::find_window(std::string_view label) {
  runtime::assert_main_thread();
  return label == config::kMainWindowConfig.label ? window_.get() : nullptr;
}

void GtkShell::run_script(platform::ViewId view, const std::string& script) {
  runtime::assert_main_thread();
  if (bridge_) bridge_->run_script(view, script);
}

void GtkShell::on_window_event(platform::Window& window, platform::WindowEvent event) {
  if (event == platform::WindowEvent::kCloseRequested && tray_ && tray_->pending()) {
    close_waits_for_tray_ = true;
    return;
  }
  if (handlers_.window_event) handlers_.window_event(window, event);
}

void GtkShell::on_tray_presence() {
  if (!close_waits_for_tray_ || !tray_ || tray_->pending()) return;
  close_waits_for_tray_ = false;
  if (handlers_.window_event)
    handlers_.window_event(*window_, platform::WindowEvent::kCloseRequested);
}

Status GtkShell::build_tray(platform::TrayIconSettings settings) {
  runtime::assert_main_thread();
  auto tray = TrayIcon::build(
      std::move(settings), icon_,
      {.on_presence = [this] { on_tray_presence(); },
       .shown_window = [this] { return window_ ? window_->on_screen() : nullptr; }});
  if (!tray) return Error{tray.error()};
  tray_ = std::move(*tray);
  return ok_status();
}

bool GtkShell::tray_shown() const { return tray_ && tray_->shown(); }

}  // namespace tidewick::gtk
