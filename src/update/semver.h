// Semantic versions as release manifests write them, and the order in which
// the Launcher decides whether a release is newer than the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tidewick::update {

struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty when none
  std::vector<std::string> build;        // build metadata identifiers, empty when none

  // "MAJOR.MINOR.PATCH[-PRE][+BUILD]", without any leading "v".
  std::string to_string() const;
};

// Parses a version, skipping any number of leading "v" characters. Numeric
// parts may not carry leading zeros (build metadata excepted).
Result<Semver> parse_semver(std::string_view text);

// Major, minor and patch numerically; then pre-release precedence (a version
// with a pre-release part ranks below the same one without); then, as the last
// tie-breaker, build metadata (none ranks below some, otherwise identifier by
// identifier). Two versions compare equal only when they are written alike.
std::strong_ordering compare(const Semver& a, const Semver& b);

// Semantic versioning's precedence: as compare, without the build metadata,
// which names a build of a version and not another version ("1.0.0+b7" and
// "1.0.0" are equal here).
std::strong_ordering compare_precedence(const Semver& a, const Semver& b);

}  // namespace tidewick::update
