/*
 * Keeps the refused versions as a small text record on disk. refuse_version parses a version,
 * finds the record's path and hands both to add_refused_version, which reads the list, appends to
 * it and renames a complete new file over the old one. What format_refused_versions writes is the
 * form parse_refused_versions accepts; other text reads as an empty list.
 */
#include "update/refused_versions.h"

#include <algorithm>
#include <compare>
#include <fstream>
#include <iterator>
#include <system_error>

#include "diagnostics/file_log.h"
#include "ports/log_file.h"

namespace tidewick::update {
namespace {

constexpr std::string_view kHeading = "tidewick refused versions 1";

}  // namespace

bool RefusedVersions::refuses(const Semver& version) const {
  return std::any_of(versions.begin(), versions.end(), [&](const Semver& refused) {
    return compare(refused, version) == std::strong_ordering::equal;
  });
}

RefusedVersions parse_refused_versions(std::string_view text) {
  // Written whole and renamed into place, so a record always ends its last
  // line; one that does not was not written by the Launcher.
  if (text.empty() || text.back() != '\n') return {};
  RefusedVersions refused;
  bool heading = true;
  for (std::string_view rest = text; !rest.empty();) {
    // The check at the top guarantees a newline in whatever is left, so this never gives npos and
    // newline + 1 stays within rest.
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (heading) {
      if (line != kHeading) return {};
      heading = false;
      continue;
    }
    auto version = parse_semver(line);
    if (!version) return {};
    refused.versions.push_back(std::move(*version));
  }
  return refused;
}

std::string format_refused_versions(const RefusedVersions& refused) {
  std::string text(kHeading);
  text += '\n';
  for (const auto& version : refused.versions) text += version.to_string() + '\n';
  return text;
}

RefusedVersions read_refused_versions(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // A record names a handful of versions; anything far larger is not one.
  constexpr std::size_t kMaxBytes = 64 * 1024;
  std::string text;
  // One byte over the limit tells a file of exactly 65536 bytes, which is parsed, from a longer
  // one, which fills all 65537 and is refused.
  text.resize(kMaxBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file shorter than the buffer sets eofbit and failbit, so only badbit counts as a read error.
  if (in.bad() || text.size() > kMaxBytes) return {};
  return parse_refused_versions(text);
}

Status add_refused_version(const std::filesystem::path& path, const Semver& version) {
  RefusedVersions refused = read_refused_versions(path);
  // A version already listed leaves the file untouched, so repeated calls do not grow it.
  if (refused.refuses(version)) return ok_status();
  refused.versions.push_back(version);
  std::error_code ec;
  const auto folder = path.parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{"cannot create " + folder.string() + ": " + ec.message()};
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  // The draft sits in the same folder as the record, since a rename cannot cross file systems.
  auto draft = path;
  draft += ".new";
  {
    std::ofstream out(draft, std::ios::binary | std::ios::trunc);
    out << format_refused_versions(refused);
    // Buffered bytes can fail as late as this flush, so it comes before the stream is tested.
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(draft, ec);
      return Error{"cannot write " + draft.string()};
    }
  }
  std::filesystem::rename(draft, path, ec);
  if (ec) {
    // A separate code keeps the rename's own error for the message below.
    std::error_code ignored;
    std::filesystem::remove(draft, ignored);
    return Error{"cannot write " + path.string() + ": " + ec.message()};
  }
  return ok_status();
}

Status refuse_version(std::string_view version) {
  auto parsed = parse_semver(version);
  if (!parsed) return Error{parsed.error()};
  auto path = diagnostics::state_file_path(kRefusedVersionsFile);
  if (!path) return Error{path.error()};
  return add_refused_version(*path, *parsed);
}

}  // namespace tidewick::update
