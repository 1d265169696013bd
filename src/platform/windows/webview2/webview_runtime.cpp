// The WebView2 loader shipped beside the executable, and the runtime it
// finds installed.
// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <WebView2.h>

#include <string>
#include <utility>

#include "platform/windows/text.h"
#include "platform/windows/webview2/com_results.h"
#include "platform/windows/webview2/page_view.h"
#include "ports/executable_dir.h"

namespace tidewick::win32 {
namespace {

using platform::narrow;
using platform::widen;

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

}  // namespace

Result<WebViewRuntime> WebViewRuntime::find() {
  const auto folder = platform::executable_dir();
  if (!folder) return Error{folder.error()};
  const std::wstring path = widen(*folder) + L"\\" + kLoaderName;
  // The loader's own imports come from its folder or System32, never the search path.
  HMODULE loader = ::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    return Error{narrow(path) + " cannot be loaded: " + platform::os_error_text(::GetLastError())};
  }
  auto* const get_version =
      loader_function<decltype(::GetAvailableCoreWebView2BrowserVersionString)>(
          loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!get_version || !loader_function<decltype(::CreateCoreWebView2EnvironmentWithOptions)>(
                          loader, "CreateCoreWebView2EnvironmentWithOptions")) {
    ::FreeLibrary(loader);
    return Error{narrow(path) + " is not a WebView2 loader"};
  }
  LPWSTR version = nullptr;
  const HRESULT result = get_version(nullptr, &version);
  const bool found = version && *version;
  ::CoTaskMemFree(version);
  if (FAILED(result) || !found) {
    ::FreeLibrary(loader);
    return Error{"no WebView2 runtime is installed" +
                 (FAILED(result) ? " (" + hresult_text(result) + ")" : std::string())};
  }
  return WebViewRuntime(loader);
}

bool WebViewRuntime::loader_present() {
  const auto folder = platform::executable_dir();
  return folder && ::GetFileAttributesW((widen(*folder) + L"\\" + kLoaderName).c_str()) !=
                       INVALID_FILE_ATTRIBUTES;
}

WebViewRuntime::WebViewRuntime(WebViewRuntime&& other) noexcept
    : loader_(std::exchange(other.loader_, nullptr)) {}

WebViewRuntime::~WebViewRuntime() {
  if (loader_) ::FreeLibrary(loader_);
}

}  // namespace tidewick::win32
