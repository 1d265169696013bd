#include "platform/windows/browser_shell.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/text.h"

namespace tidewick::platform {

OpenResult ShellBrowserOpener::open(const std::string& url) {
  // The shell may hand the URL to a COM-based handler: the calling thread
  // needs COM, in the apartment the shell expects.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  const std::wstring target = widen(url);
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL opened = ::ShellExecuteExW(&info);
  const DWORD error = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (opened) return ok_status();
  // No program is associated with the URL's scheme: no browser is set up.
  // ShellExecuteExW reports it as ERROR_NO_ASSOCIATION, and as SE_ERR_NOASSOC
  // in hInstApp.
  if (error == ERROR_NO_ASSOCIATION || reinterpret_cast<INT_PTR>(info.hInstApp) == SE_ERR_NOASSOC) {
    return OpenResult::no_browser(os_error_text(error));
  }
  return Error{os_error_text(error)};
}

}  // namespace tidewick::platform
