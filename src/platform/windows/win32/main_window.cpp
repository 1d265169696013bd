#include "platform/windows/win32/main_window.h"

#include <utility>

#include "platform/windows/text.h"
#include "platform/windows/win32/window_messages.h"
#include "shell/window_size.h"

namespace tidewick::win32 {
namespace {

constexpr wchar_t kClassName[] = L"tidewick.main";

// The frame around a client area of a window of `style` at `dpi`.
shell::FrameInsets frame_at(DWORD style, UINT dpi) {
  RECT frame{};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  return {-frame.left, -frame.top, frame.right, frame.bottom};
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const config::WindowConfig& config,
                                                       HICON icon, HICON small_icon,
                                                       EventHandler on_event) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = route_messages<MainWindow>;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = small_icon;
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // Until the web view has drawn, the window shows the page's background:
  // no white flash at start. The class owns the brush for the process's life.
  static const HBRUSH background = ::CreateSolidBrush(RGB(
      config::kPageBackground.red, config::kPageBackground.green, config::kPageBackground.blue));
  window_class.hbrBackground = background;
  window_class.lpszClassName = kClassName;
  ::RegisterClassExW(&window_class);

  std::unique_ptr<MainWindow> window(new MainWindow(config, std::move(on_event)));
  // A fixed size: no sizing border and no maximize box.
  window->style_ = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  if (config.resizable) window->style_ |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  window->window_ = ::CreateWindowExW(0, kClassName, platform::widen(config.title).c_str(),
                                      window->style_, CW_USEDEFAULT, CW_USEDEFAULT, config.width,
                                      config.height, nullptr, nullptr, instance, window.get());
  if (!window->window_) {
    return Error{"the main window cannot be made: " + platform::os_error_text(::GetLastError())};
  }
  window->fit_to_dpi();
  return window;
}

MainWindow::~MainWindow() {
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

void MainWindow::fit_to_dpi() {
  // The configured size is in logical pixels: the client area scales with
  // the monitor the window is on.
  const UINT dpi = ::GetDpiForWindow(window_);
  const auto size = shell::window_size_for_client({width_, height_}, dpi, frame_at(style_, dpi));
  ::SetWindowPos(window_, nullptr, 0, 0, size.width, size.height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // The close button, Alt+F4 and the window menu never destroy the
      // window; the handler decides what happens.
      on_event_(*this, platform::WindowEvent::kCloseRequested);
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing to save and nothing to ask: the Launcher agrees to end.
      return TRUE;
    case WM_ENDSESSION:
      // wParam FALSE: the end was called off, and the Launcher runs on.
      if (wparam && on_session_end_) {
        on_session_end_((lparam & ENDSESSION_CLOSEAPP) ? "Restart Manager closes the Launcher"
                                                       : "the Windows session ends");
      }
      return 0;
    case WM_SIZE:
      if (hooks_.shown && ::IsWindowVisible(window_)) hooks_.shown(wparam != SIZE_MINIMIZED);
      if (hooks_.resized) hooks_.resized();
      return 0;
    case WM_SHOWWINDOW:
      if (hooks_.shown) hooks_.shown(wparam != FALSE && !::IsIconic(window_));
      return ::DefWindowProcW(window_, message, wparam, lparam);
    case WM_MOVE:
      if (hooks_.moved) hooks_.moved();
      return 0;
    case WM_SETFOCUS:
      if (hooks_.focused) hooks_.focused();
      return 0;
    case WM_GETDPISCALEDSIZE: {
      // About to move to a monitor of another scale: the size there, left to
      // the system, would scale the frame with the client area and let the
      // client drift from its logical size.
      const UINT dpi = static_cast<UINT>(wparam);
      const auto size =
          shell::window_size_for_client({width_, height_}, dpi, frame_at(style_, dpi));
      auto* proposed = reinterpret_cast<SIZE*>(lparam);
      proposed->cx = size.width;
      proposed->cy = size.height;
      return TRUE;
    }
    case WM_NCDESTROY: {
      // Destroyed by someone else than this object: the handle is not used
      // again, since another window may come to have it.
      const HWND gone = std::exchange(window_, nullptr);
      ::SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      return ::DefWindowProcW(gone, message, wparam, lparam);
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: take the size the system
      // suggests for it.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

// A window destroyed under this object is left alone.
void MainWindow::show() {
  if (window_) ::ShowWindow(window_, SW_SHOW);
}

void MainWindow::hide() {
  if (window_) ::ShowWindow(window_, SW_HIDE);
}

void MainWindow::minimize() {
  if (window_) ::ShowWindow(window_, SW_MINIMIZE);
}

void MainWindow::focus() {
  // A hidden or minimized window is left as it is.
  if (!window_ || !::IsWindowVisible(window_) || ::IsIconic(window_)) return;
  ::SetForegroundWindow(window_);
}

}  // namespace tidewick::win32
