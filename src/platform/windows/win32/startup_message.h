// What the user is told when the Launcher cannot start on Windows. A start
// from the Start menu has no console, so the reason goes to a message box as
// well as to the log.
#pragma once

#include <string>
#include <string_view>

namespace tidewick::win32 {

inline constexpr std::string_view kNoWebViewRuntimeMessage =
    "Microsoft Edge WebView2 런타임이 설치되어 있지 않아 tidewick을 시작할 수 없으니 "
    "https://developer.microsoft.com/microsoft-edge/webview2/ 에서 런타임을 설치한 뒤 다시 "
    "실행해 주세요.";

inline constexpr std::string_view kNoWebViewLoaderMessage =
    "tidewick 폴더에 WebView2Loader.dll이 없어 tidewick을 시작할 수 없으니 tidewick을 다시 설치해 "
    "주세요.";

// The web view could not be made: the words name the failure's HRESULT.
std::string view_failed_message(long result);

// Logs `message` under `part` and shows it in a message box; returns when the
// user has closed the box.
void show_startup_message(std::string_view part, std::string_view message);

}  // namespace tidewick::win32
