// Versions from manifests: a version that parses is written back the same way
// and compares equal to itself.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto version = tidewick::update::parse_semver(text);
  if (!version) return 0;
  const auto again = tidewick::update::parse_semver(version->to_string());
  if (!again || tidewick::update::compare(*version, *again) != std::strong_ordering::equal) {
    std::abort();
  }
  return 0;
}
