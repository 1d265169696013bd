// The versions that were taken back because they did not start: a small file
// of the Launcher's own beside the diagnostic log, so that the update check
// never offers such a release again. A higher version is offered as usual.
//
// The file is one heading line, then one version a line. A missing file, or
// one that is not such a record (another heading, a line that is not a
// version, a file cut short), refuses nothing: the record only ever holds
// back a release, and a damaged one must not hold back every release.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/semver.h"

namespace tidewick::update {

// The record's name in the user's state folder (beside launcher.log).
inline constexpr std::string_view kRefusedVersionsFile = "refused-versions";

struct RefusedVersions {
  std::vector<Semver> versions;

  // Whether `version` is one of them, written alike (build metadata
  // included: another build is another release).
  bool refuses(const Semver& version) const;
};

// The record's versions; empty for anything that is not a whole record.
RefusedVersions parse_refused_versions(std::string_view text);

// The record as written to disk.
std::string format_refused_versions(const RefusedVersions& refused);

// The record at `path`; empty when it is missing, unreadable or damaged.
// Blocks on the disk.
RefusedVersions read_refused_versions(const std::filesystem::path& path);

// Adds `version` to the record at `path` (its folder made for the user alone
// when missing), replacing the file in one rename so that a reader never
// sees half of it. A damaged record is replaced by one naming `version`.
// Blocks on the disk.
Status add_refused_version(const std::filesystem::path& path, const Semver& version);

// Adds `version`, as a manifest gave it, to this user's record (the file
// kRefusedVersionsFile beside the diagnostic log): what a watcher calls when
// the release did not start. Blocks on the disk.
Status refuse_version(std::string_view version);

}  // namespace tidewick::update
