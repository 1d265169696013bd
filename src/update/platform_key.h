// Which entry of a release manifest belongs to this build: "<os>-<arch>" and
// the kind of package the build is distributed as. The release tool
// (tools/release/make-release) publishes under the same key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ports/installer.h"

namespace tidewick::update {

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kPlatformArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kPlatformArch = "aarch64";
#else
#error "no update platform name for this processor"
#endif

// Looked up in this order: the exact package kind first, then any package
// for this operating system and processor.
inline std::vector<std::string> platform_keys() {
  const platform::PackageFormat format = platform::package_format();
  const std::string base = std::string(format.os) + "-" + std::string(kPlatformArch);
  if (format.kind.empty()) return {base};
  return {base + "-" + std::string(format.kind), base};
}

}  // namespace tidewick::update
