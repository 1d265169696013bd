#include "platform/windows/win32/tray_icon.h"

#include <shellapi.h>

#include <algorithm>
#include <string>

#include "platform/windows/text.h"
#include "platform/windows/win32/window_messages.h"

namespace tidewick::win32 {
namespace {

constexpr wchar_t kClassName[] = L"tidewick.tray";
constexpr UINT kTrayMessage = WM_APP + 2;
constexpr UINT kIconId = 1;

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(platform::TrayIconSettings settings, HICON icon) {
  if (!icon) return Error{"the build carries no default window icon for the tray"};
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = route_messages<TrayIcon>;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  ::RegisterClassExW(&window_class);

  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(settings)));
  tray->icon_ = icon;
  tray->menu_ = ::CreatePopupMenu();
  if (!tray->menu_)
    return Error{"the tray menu cannot be made: " + platform::os_error_text(::GetLastError())};
  for (std::size_t i = 0; i < tray->settings_.menu.size(); ++i) {
    // Command ids count from 1: 0 means "nothing picked".
    if (!::AppendMenuW(tray->menu_, MF_STRING, i + 1,
                       platform::widen(tray->settings_.menu[i].text).c_str())) {
      return Error{"the tray menu cannot be made: " + platform::os_error_text(::GetLastError())};
    }
  }
  // A hidden top-level window, not a message-only one: only top-level windows
  // hear the taskbar's broadcast.
  tray->window_ = ::CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    instance, tray.get());
  if (!tray->window_) {
    return Error{"the tray icon's window cannot be made: " +
                 platform::os_error_text(::GetLastError())};
  }
  tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // Right after logon, or while Explorer restarts, there is no taskbar yet:
  // the icon is not shown until it announces itself (TaskbarCreated), and
  // until then a closed window is minimized rather than hidden.
  tray->add();
  return tray;
}

TrayIcon::~TrayIcon() {
  if (shown_) {
    NOTIFYICONDATAW data = icon_data(window_);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (menu_) ::DestroyMenu(menu_);
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  const std::wstring tip = platform::widen(settings_.tooltip);
  tip.copy(data.szTip, std::min(tip.size(), std::size(data.szTip) - 1));
  // An icon that is still there (a repeated announcement) is updated instead.
  shown_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE ||
           ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  return shown_;
}

void TrayIcon::open_menu() {
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is the
  // foreground window while it is open, and a message after it ends.
  ::SetForegroundWindow(window_);
  const UINT picked = static_cast<UINT>(::TrackPopupMenu(
      menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
  ::PostMessageW(window_, WM_NULL, 0, 0);
  if (picked >= 1 && picked <= settings_.menu.size() && settings_.on_menu) {
    // A copy: the handler may end the Launcher, and the tray with it.
    const std::string id = settings_.menu[picked - 1].id;
    settings_.on_menu(id);
  }
}

LRESULT TrayIcon::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    add();  // Explorer restarted: the new taskbar has no icons yet
    return 0;
  }
  if (message != kTrayMessage) return ::DefWindowProcW(window_, message, wparam, lparam);
  using Kind = platform::TrayEvent::Kind;
  switch (LOWORD(lparam)) {
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
      if (settings_.on_event) settings_.on_event({Kind::kClick});
      break;
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      if (settings_.on_event) settings_.on_event({Kind::kDoubleClick});
      break;
    case WM_RBUTTONUP:
      if (settings_.on_event) settings_.on_event({Kind::kClick});
      open_menu();
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace tidewick::win32
