// Routes a window's messages to the object that made it: the object passes
// itself to CreateWindowExW and is known to its window from the first message
// on. The object has `HWND window_` and `LRESULT handle_message(UINT, WPARAM,
// LPARAM)`, and befriends route_messages<itself>; it clears the window's
// GWLP_USERDATA before it destroys the window.
#pragma once

#include <windows.h>

namespace tidewick::win32 {

template <typename Owner>
LRESULT CALLBACK route_messages(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* owner =
        static_cast<Owner*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    owner->window_ = window;  // messages come before CreateWindowExW returns
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  }
  if (auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return owner->handle_message(message, wparam, lparam);
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tidewick::win32
