// The window "main" on Win32: a top-level window of the configured logical
// size at the monitor's scale, which cannot be resized and whose close
// request goes to the handler instead of destroying it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "config/app_config.h"
#include "ports/windowing.h"

namespace tidewick::win32 {

class MainWindow final : public platform::Window {
 public:
  using EventHandler = std::function<void(platform::Window& window, platform::WindowEvent event)>;

  // Made hidden; the system places it.
  static Result<std::unique_ptr<MainWindow>> create(const config::WindowConfig& config, HICON icon,
                                                    HICON small_icon, EventHandler on_event);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  // What the content follows: the client area's size, the window's place,
  // the keyboard focus, and whether the window is on the screen (hidden and
  // minimized are not).
  struct ContentHooks {
    std::function<void()> resized;
    std::function<void()> moved;
    std::function<void()> focused;
    std::function<void(bool shown)> shown;
  };
  void set_content_hooks(ContentHooks hooks) { hooks_ = std::move(hooks); }
  // The session ends (logoff, shutdown) or Restart Manager closes the
  // Launcher: called from WM_ENDSESSION, which the system may follow by
  // ending the process at once, so the handler does what must be done before
  // it returns. The window agrees to every end of the session.
  void set_session_end(std::function<void(std::string_view why)> on_end) {
    on_session_end_ = std::move(on_end);
  }

  void show() override;
  void hide() override;
  void minimize() override;
  void focus() override;

 private:
  MainWindow(const config::WindowConfig& config, EventHandler on_event)
      : width_(config.width), height_(config.height), on_event_(std::move(on_event)) {}
  template <typename Owner>
  friend LRESULT CALLBACK route_messages(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void fit_to_dpi();

  HWND window_ = nullptr;
  DWORD style_ = 0;
  int width_;
  int height_;
  EventHandler on_event_;
  ContentHooks hooks_;
  std::function<void(std::string_view why)> on_session_end_;
};

}  // namespace tidewick::win32
