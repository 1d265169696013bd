/*
 * Compares a release's trusted comment with the version and platform on offer. The comment is
 * split into words, read as product, version and optional platform, and then checked in that
 * order; a disagreement is an error that names what was signed.
 */
#include "update/release_comment.h"

#include <algorithm>
#include <compare>

#include "update/semver.h"

namespace tidewick::update {
namespace {

constexpr std::string_view kProduct = "tidewick";

// The comment's words, split at spaces and tabs.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // The last word has no blank after it: find_first_of gives npos, which min cuts to the text's
    // length.
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    found.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return found;
}

}  // namespace

std::optional<ReleaseComment> read_release_comment(std::string_view trusted_comment) {
  const auto w = words(trusted_comment);
  if (w.size() < 2 || w[0] != kProduct) return std::nullopt;
  return ReleaseComment{std::string(w[1]), w.size() > 2 ? std::string(w[2]) : std::string()};
}

Result<CommentCheck> check_release_comment(std::string_view trusted_comment,
                                           std::string_view offered_version,
                                           const std::vector<std::string>& platform_keys) {
  const auto comment = read_release_comment(trusted_comment);
  // Another form of comment is a result of its own and not an error, so the caller decides what it
  // means.
  if (!comment) return CommentCheck::kNotProductForm;

  const auto named = parse_semver(comment->version);
  const auto offered = parse_semver(offered_version);
  if (!named || !offered || compare_precedence(*named, *offered) != std::strong_ordering::equal) {
    return Error{"the release is signed as version " + comment->version + ", not " +
                 std::string(offered_version)};
  }
  // A comment of two words names no platform and passes on its version alone. A third word, such
  // as linux-x86_64, must equal one of the keys in full.
  if (!comment->platform.empty()) {
    const std::string& platform = comment->platform;
    if (std::find(platform_keys.begin(), platform_keys.end(), platform) == platform_keys.end()) {
      return Error{"the release is signed for " + platform + ", not for this system"};
    }
  }
  return CommentCheck::kMatches;
}

}  // namespace tidewick::update
