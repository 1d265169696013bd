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
// On the application's own scheme the page's messages to the launcher are
// POSTs to the first path of its origin, and it takes the launcher's answers
// and events from the second (the bridge script names both too).
inline constexpr std::string_view kPageMessagePath = "/__launcher__/message";
inline constexpr std::string_view kPageInboxPath = "/__launcher__/inbox";
inline constexpr std::string_view kPageStartUrl =
    kPageFromDevServer ? "http://127.0.0.1:5173/" : build::kEmbeddedPageStartUrl;

}  // namespace tidewick::config
