// UTF-8 checks and repairs for text that crosses a process or network boundary.
#pragma once

#include <string>
#include <string_view>

namespace tidewick::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD (one per
// maximal ill-formed subpart), valid input unchanged.
std::string to_valid_lossy(std::string_view bytes);

// `text` (valid UTF-8) without leading and trailing Unicode white space
// (the White_Space property: tabs, line ends, NEL, no-break and ideographic spaces…).
std::string_view trim_whitespace(std::string_view text);

}  // namespace tidewick::utf8
