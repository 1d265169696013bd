// What the callback takes from the browser's request: the authorization code
// in the raw request target, and the Accept-Language header.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tidewick::signin {

// The `code` query parameter of a raw request target ("/?code=…&scope=…"):
// - the query runs from the first "?" to the next "?" or the end;
// - pairs are split at "&", a pair without "=" is passed over;
// - the first pair named exactly "code" counts;
// - its value is percent-decoded ("%" + two hex digits; "+" stays "+", a
//   stray "%" stays), unless the decoded bytes are not UTF-8: then the value
//   is returned as it was sent.
// Empty when there is no such pair.
std::string code_from_target(std::string_view target);

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// The value of the first header named accept-language in any letter case;
// empty when there is none.
std::string_view accept_language(std::span<const HeaderField> headers);

}  // namespace tidewick::signin
