// The window shell on GTK: GTK's event loop, the window "main" with the page,
// the tray icon and the folder picker.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>

#include "platform/linux/gtk/folder_picker.h"
#include "ports/browser.h"
#include "ports/window_shell.h"
#include "runtime/thread_hand_off.h"
#include "shell/page_recovery.h"

namespace tidewick::gtk {

class MainWindow;
class TrayIcon;
class WebBridge;

class GtkShell final : public platform::WindowShell {
 public:
  // `browser` opens the web links that the page's user follows.
  explicit GtkShell(platform::BrowserOpener& browser);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> task) override;
  void run_in_background(std::function<void()> task) override;
  void request_exit(int code) override;

  int run(platform::ShellHandlers handlers) override;
  platform::Window* find_window(std::string_view label) override;
  Status build_tray(platform::TrayIconSettings settings) override;
  bool tray_shown() const override;
  platform::FolderPicker& folder_picker() override { return folder_picker_; }
  void run_script(platform::ViewId view, const std::string& script) override;
  void start_timer(std::chrono::milliseconds delay, std::function<void()> due) override;
  void cancel_timer() override;
  void release_page() override;
  void restore_page() override;

 private:
  // GTK is ready: the page, then the set-up step, then the window is shown.
  void start();
  // The window (hidden) and the view, whose page starts loading.
  void open_page();
  WebKitWebView* create_view(bool controlled_by_automation);
  // The web context that the page's views share, made when there is none.
  void make_context();
  // The view's web process crashed or hangs: the page starts over, or the
  // user is told that it will not.
  void recover_page(shell::PageFailure failure);
  // A close request while the desktop's tray has not yet said whether it
  // shows the icon waits for that answer, which decides between hiding and
  // minimizing.
  void on_window_event(platform::Window& window, platform::WindowEvent event);
  void on_tray_presence();
  // SIGTERM (the session's end), SIGHUP (its terminal closed) and SIGINT are
  // taken on the main loop, where they end the session as the handlers say.
  void watch_session_signals();
  void unwatch_session_signals();
  struct SessionSignal {
    GtkShell* shell;
    int number;
    const char* name;
    guint source;
  };
  static gboolean on_session_signal(gpointer data);

  platform::BrowserOpener& browser_;
  runtime::ThreadHandOff hand_off_;
  GtkFolderPicker folder_picker_;
  platform::ShellHandlers handlers_;

  GdkPixbuf* icon_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WebBridge> bridge_;
  std::unique_ptr<MainWindow> window_;
  WebKitWebView* view_ = nullptr;
  // Under WebDriver the view is made when the session asks, and the session
  // lives in the context, which therefore stays when the page is let go.
  bool automated_ = false;
  guint timer_ = 0;
  std::function<void()> timer_due_;
  shell::PageRecovery recovery_;
  std::unique_ptr<TrayIcon> tray_;
  bool close_waits_for_tray_ = false;
  std::array<SessionSignal, 3> session_signals_{};
  int exit_code_ = 0;
  bool exit_requested_ = false;
};

}  // namespace tidewick::gtk
