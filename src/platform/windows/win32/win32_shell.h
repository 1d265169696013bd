// The window shell on Win32: the message loop and its main-thread queue, the
// window "main" with the page in a WebView2 control, the tray icon and the
// folder picker.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/windows/win32/folder_picker.h"
#include "ports/browser.h"
#include "ports/window_shell.h"
#include "runtime/thread_hand_off.h"

namespace tidewick::win32 {

class MainThreadQueue;
class MainWindow;
class PageView;
class WebViewRuntime;
class TrayIcon;

class Win32Shell final : public platform::WindowShell {
 public:
  // `browser` opens the web links that the page's user follows.
  explicit Win32Shell(platform::BrowserOpener& browser);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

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
  // The control goes (Close), and with it the runtime's processes once no
  // other control uses them; a plain view stays as it is.
  void release_page() override;
  void restore_page() override;

 private:
  // The window and what it shows; then the set-up step.
  Status start();
  Status create_view();
  void fit_view();
  // The view could not be made: the pieces of start-up come down, the user
  // is told, and the loop ends with the start-up failure's status.
  void abandon_start(HRESULT failure);
  // Test builds with the plain view: the page's messages come from the
  // environment, each once the one before it is answered.
  void feed_test_message();

  platform::BrowserOpener& browser_;
  std::unique_ptr<MainThreadQueue> main_thread_;
  runtime::ThreadHandOff hand_off_;
  Win32FolderPicker folder_picker_;
  platform::ShellHandlers handlers_;

  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::unique_ptr<WebViewRuntime> runtime_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PageView> view_;
  HWND plain_view_ = nullptr;  // test builds: stands where the web view would be
  std::deque<std::string> test_messages_;
  std::optional<std::int64_t> awaited_answer_;  // the call fed last, until it is answered
  std::unique_ptr<TrayIcon> tray_;
  int exit_code_ = 0;
  bool running_ = false;
  UINT_PTR timer_ = 0;  // a thread timer: WM_TIMER through the message loop
  std::function<void()> timer_due_;
};

}  // namespace tidewick::win32
