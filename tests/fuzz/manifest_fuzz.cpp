// The update server's manifest: refused or read, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = tidewick::update::parse_manifest(body);
  // Refusing arbitrary bytes is a valid outcome, so the input ends here.
  if (!manifest) return 0;
  const auto entry = tidewick::update::find_platform_entry(
      *manifest, {"linux-x86_64-targz", "linux-x86_64", "windows-x86_64-nsis"});
  // Finding no entry is fine too, but one that is found must carry both a URL and a signature.
  if (entry && (entry->url.empty() || entry->signature.empty())) std::abort();
  return 0;
}
