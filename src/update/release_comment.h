// What a release's signature says of the release: the trusted comment that the
// release tool writes, "tidewick VERSION PLATFORM-KEY FILE". The comment is
// covered by the signature, so a genuine release cannot be passed off as
// another version, or as a release for another system, without the check
// below seeing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tidewick::update {

struct ReleaseComment {
  std::string version;
  std::string platform;  // the manifest key it was published under; empty when not named
};

// Nothing when the comment is not in the product's form: releases signed
// otherwise, or before the release tool wrote one.
std::optional<ReleaseComment> read_release_comment(std::string_view trusted_comment);

enum class CommentCheck {
  kMatches,         // names the offered version and this system
  kNotProductForm,  // says nothing of either; accepted, for older releases
};

// Refuses a release whose comment names a version other than `offered_version`
// (compared by precedence: build metadata names a build, not a version), or a
// platform that is none of this build's `platform_keys` (the keys a manifest
// offers it releases under; the release tool signs each with its key).
Result<CommentCheck> check_release_comment(std::string_view trusted_comment,
                                           std::string_view offered_version,
                                           const std::vector<std::string>& platform_keys);

}  // namespace tidewick::update
