// The window shell's steps on Win32: the message loop and its main-thread
// queue, the window "main" with the page in a WebView2 control, the tray
// icon, a thread timer and the folder picker.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/windows/win32/folder_picker.h"
#include "ports/browser.h"
#include "shell/window_shell.h"

namespace tidewick::win32 {

class MainThreadQueue;
class MainWindow;
class PageView;
class WebViewRuntime;
class TrayIcon;

class Win32Desktop final : public shell::WindowShell {
 public:
  // `browser` opens the web links that the page's user follows.
  explicit Win32Desktop(platform::BrowserOpener& browser);
  ~Win32Desktop() override;

 private:
  // The queue is made before the shell, which posts to it for as long as it
  // lives; nullptr when it cannot be made.
  Win32Desktop(platform::BrowserOpener& browser, std::shared_ptr<MainThreadQueue> main_thread);

  bool start_system() override;
  // The window and what it shows.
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
  // The control goes (Close), and with it the runtime's processes once no
  // other control uses them; a plain view stays as it is.
  void release_view() override;
  Status restore_view() override;

  Status create_view();
  void fit_view();
  // The view could not be made: the pieces of start-up come down, the user
  // is told, and the loop ends with the start-up failure's status.
  void abandon_start(HRESULT failure);
  // Test builds with the plain view: the page's messages come from the
  // environment, each once the one before it is answered.
  void feed_test_message();

  platform::BrowserOpener& browser_;
  std::shared_ptr<MainThreadQueue> main_thread_;
  Win32FolderPicker folder_picker_;

  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  bool com_ready_ = false;
  std::unique_ptr<WebViewRuntime> runtime_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PageView> view_;
  HWND plain_view_ = nullptr;  // test builds: stands where the web view would be
  std::deque<std::string> test_messages_;
  std::optional<std::int64_t> awaited_answer_;  // the call fed last, until it is answered
  std::unique_ptr<TrayIcon> tray_;
  UINT_PTR timer_ = 0;  // a thread timer: WM_TIMER through the message loop
};

}  // namespace tidewick::win32
