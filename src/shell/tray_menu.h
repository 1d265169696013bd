// The tray icon and its menu: "런처 열기" shows the window, "종료" quits
// (shell/quit.h); a double click on the icon shows the window too.
#pragma once

#include <string_view>

#include "shell/page_release_in_tray.h"
#include "shell/quit.h"
#include "shell/window_shell.h"

namespace tidewick::shell {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "tidewick — 백그라운드 실행 중";
inline constexpr std::string_view kShowItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";

// The tray icon with its menu and both handlers.
platform::TrayIconSettings tray_icon_settings(WindowShell& shell, Quit& quit,
                                              PageReleaseInTray* page = nullptr);

}  // namespace tidewick::shell
