// UTF-8 checks and repairs agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace utf8 = tidewick::utf8;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string repaired = utf8::to_valid_lossy(bytes);
  if (!utf8::is_valid(repaired)) std::abort();
  // Repair must leave valid input byte for byte as it was.
  if (utf8::is_valid(bytes) && repaired != bytes) std::abort();
  // Trimming has to cut between characters; cutting inside a multi-byte space such as U+3000 would
  // leave stray bytes.
  if (!utf8::is_valid(utf8::trim_whitespace(repaired))) std::abort();
  return 0;
}
