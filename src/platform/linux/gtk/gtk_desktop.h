// The window shell's steps on GTK: GTK's event loop, the window "main" with
// the page in a WebKitGTK view, the tray icon, a main-loop timer and the
// folder picker.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>

#include "platform/linux/gtk/folder_picker.h"
#include "ports/browser.h"
#include "shell/page_recovery.h"
#include "shell/window_shell.h"

namespace tidewick::gtk {

class MainWindow;
class TrayIcon;
class WebBridge;

class GtkDesktop final : public shell::WindowShell {
 public:
  // `browser` opens the web links that the page's user follows.
  explicit GtkDesktop(platform::BrowserOpener& browser);
  ~GtkDesktop() override;

 private:
  bool start_system() override;
  Status open_window() override;
  void show_window() override;
  void run_loop() override;
  void quit_loop() override;
  void stop_system() override;
  platform::Window* main_window() override;
  Status make_tray(platform::TrayIconSettings settings) override;
  bool tray_visible() const override;
  platform::FolderPicker& picker() override { return folder_picker_; }
  std::optional<std::string> page_address(platform::ViewId view) const override;
  void run_in_page(platform::ViewId view, const std::string& script) override;
  bool arm_timer(std::chrono::milliseconds delay) override;
  void disarm_timer() override;
  void release_view() override;
  Status restore_view() override;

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
  struct SessionSignal {
    GtkDesktop* desktop;
    int number;
    const char* name;
    guint source;
  };
  static gboolean on_session_signal(gpointer data);

  platform::BrowserOpener& browser_;
  GtkFolderPicker folder_picker_;

  GdkPixbuf* icon_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WebBridge> bridge_;
  std::unique_ptr<MainWindow> window_;
  WebKitWebView* view_ = nullptr;
  // Under WebDriver the view is made when the session asks, and the session
  // lives in the context, which therefore stays when the page is let go.
  bool automated_ = false;
  guint timer_ = 0;
  shell::PageRecovery recovery_;
  std::unique_ptr<TrayIcon> tray_;
  bool close_waits_for_tray_ = false;
  std::array<SessionSignal, 3> session_signals_{};
};

}  // namespace tidewick::gtk
