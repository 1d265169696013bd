// The page the browser shows when it comes back to the Launcher: "signed in,
// you can close this window", in the browser's language.
#pragma once

#include <string>
#include <string_view>

namespace tidewick::signin {

// "ko", "ja", "zh" or "en", from the first entry of an Accept-Language value
// (quality values are not weighed).
std::string_view page_language(std::string_view accept_language);

// The whole HTML document, UTF-8, without a final line feed.
std::string result_page_html(std::string_view accept_language);

}  // namespace tidewick::signin
