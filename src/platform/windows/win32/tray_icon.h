// The tray icon on Win32: a notification-area icon with its tooltip and its
// menu, owned by a hidden window of its own that also hears when the taskbar
// is made again (Explorer restarted) and puts the icon back.
#pragma once

#include <windows.h>

#include <memory>

#include "common/result.h"
#include "ports/windowing.h"

namespace tidewick::win32 {

class TrayIcon {
 public:
  static Result<std::unique_ptr<TrayIcon>> build(platform::TrayIconSettings settings, HICON icon);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether the notification area shows the icon now.
  bool shown() const { return shown_; }

 private:
  explicit TrayIcon(platform::TrayIconSettings settings) : settings_(std::move(settings)) {}
  template <typename Owner>
  friend LRESULT CALLBACK route_messages(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void open_menu();

  platform::TrayIconSettings settings_;
  HICON icon_ = nullptr;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  bool shown_ = false;
};

}  // namespace tidewick::win32
