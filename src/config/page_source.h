// Where the window's page comes from: the files compiled into the executable,
// served under the application's own origin (a scheme of its own on Linux, a
// reserved host name on Windows), or, in development builds, the
// page project's development server. Only pages of this origin get the bridge.
#pragma once

#include <string_view>

#include "config/build_settings.h"

namespace tidewick::config {

inline constexpr std::string_view kPageScheme = "tidewick";

inline constexpr bool kPageFromDevServer = build::kPageFromDevServer;
inline constexpr std::string_view kPageOrigin =
    kPageFromDevServer ? "http://127.0.0.1:5173" : build::kEmbeddedPageOrigin;
inline constexpr std::string_view kPageStartUrl =
    kPageFromDevServer ? "http://127.0.0.1:5173/" : build::kEmbeddedPageStartUrl;

}  // namespace tidewick::config
