// The browser's callback request: the code and the language it names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signin/callback_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the request target, the rest header lines.
  const auto line_end = text.find('\n');
  (void)tidewick::signin::code_from_target(text.substr(0, line_end));
  std::vector<tidewick::signin::HeaderField> headers;
  std::string_view rest = line_end == std::string_view::npos ? "" : text.substr(line_end + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view header = rest.substr(0, end);
    const auto colon = header.find(':');
    if (colon != std::string_view::npos) {
      headers.push_back({header.substr(0, colon), header.substr(colon + 1)});
    }
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  (void)tidewick::signin::accept_language(headers);
  return 0;
}
