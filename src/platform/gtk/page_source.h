// Where the window's page comes from: the files compiled into the executable,
// served under the application's own scheme, or, in development builds, the
// page project's development server.
#pragma once

#include <string_view>

namespace tidewick::gtk {

inline constexpr std::string_view kPageScheme = "tidewick";

#if TIDEWICK_PAGE_DEV_SERVER
inline constexpr bool kPageFromDevServer = true;
inline constexpr std::string_view kPageOrigin = "http://127.0.0.1:5173";
inline constexpr std::string_view kPageStartUrl = "http://127.0.0.1:5173/";
#else
inline constexpr bool kPageFromDevServer = false;
inline constexpr std::string_view kPageOrigin = "tidewick://app";
inline constexpr std::string_view kPageStartUrl = "tidewick://app/index.html";
#endif

}  // namespace tidewick::gtk
