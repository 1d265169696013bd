// The update server's manifest: parsed and checked as a whole, then searched
// for this platform's entry.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/semver.h"

namespace tidewick::update {

// Where one platform's installer is and its signature (base64 of a whole
// minisign signature file).
struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Semver version;
  // Keyed by platform; empty when the manifest gives one top-level entry.
  std::map<std::string, PlatformEntry> platforms;
  // The top-level `url` and `signature`, used for every platform; only when
  // `platforms` is absent.
  std::optional<PlatformEntry> every_platform;
};

// Upper bound of a manifest body; a larger answer is a failure, not a read.
inline constexpr std::size_t kMaxManifestBytes = 4u << 20;

// A JSON object with `version` (or `name`), optional `notes` and `pub_date`
// (RFC 3339), and either `platforms` or top-level `url` and `signature`.
// Unknown fields are ignored; a null counts as absent.
Result<Manifest> parse_manifest(std::string_view body);

// The entry for the first of `keys` present, or the top-level one.
Result<PlatformEntry> find_platform_entry(const Manifest& manifest,
                                          const std::vector<std::string>& keys);

// An RFC 3339 date-time: full date, "T", time with optional fraction, and a
// zone ("Z" or ±hh:mm). Letters may be lower case; nothing else is accepted.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace tidewick::update
