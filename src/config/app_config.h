// The Launcher's one fixed configuration: identity, its single window and the
// programs it ships with. Compiled in; nothing is read at run time.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/build_settings.h"

namespace tidewick::config {

inline constexpr std::string_view kProductName = build::kProductName;
inline constexpr std::string_view kIdentifier = build::kIdentifier;
// Windows: the process's application user model id, which the installer's
// Start-menu shortcut carries too, so that the window groups with the pinned
// shortcut on the taskbar.
inline constexpr std::string_view kAppUserModelId = build::kAppUserModelId;

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  int width;   // logical pixels
  int height;  // logical pixels
  bool resizable;
  bool decorations;
};

// The window "main": shown at start, closed only into the tray.
inline constexpr WindowConfig kMainWindowConfig{
    .label = "main",
    .title = "tidewick",
    .width = 420,
    .height = 640,
    .resizable = false,
    .decorations = true,
};

struct Colour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The page's background (its `--blue`): the window and the web view show it
// from the window's first frame, before the page has painted, so the window
// never flashes another colour while the page loads.
inline constexpr Colour kPageBackground{0x09, 0x15, 0xff};

// The Launcher's own program in the install folder, which a restart starts
// (without the platform's executable extension).
inline constexpr std::string_view kLauncherProgram = "tidewick";

// The Engine: installed next to the Launcher's executable and started with
// exactly these arguments.
inline constexpr std::string_view kEngineProgram = "tidewick-desk";
inline constexpr std::string_view kEngineArgument = "--headless";

// The helper that makes the Launcher's HTTPS requests on Linux, one process
// per request, installed next to the Launcher's executable.
inline constexpr std::string_view kHttpsProgram = "tidewick-https";

}  // namespace tidewick::config
