// Release archive entries: whatever their names and links, an admitted entry
// lands inside the folder, and in a release admitted as a whole every link,
// resolved by the system itself in a copy of the release on disk, leads to
// something inside the folder.
#include <archive_entry.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/archive_install.h"
#include "update/release_admission.h"

namespace {

namespace fs = std::filesystem;
using tidewick::update::ReleaseEntry;

// Judges the path by its text alone, counting the depth below the folder: "a/../b" goes 1, 0, 1
// and passes, while "a/../../b" reaches -1 and fails.
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  int depth = 0;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..")
      --depth;
    else if (!part.empty() && part != ".")
      ++depth;
    // Tested after each part, because "../a" ends at depth 0 although it left the folder on the
    // way.
    if (depth < 0) return false;
    path = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  }
  return true;
}

// One entry from "type byte, name, NUL, link target"; checked alone, and
// what the release plan gets when admitted.
std::optional<ReleaseEntry> admit_one(std::string_view record) {
  if (record.empty()) return std::nullopt;
  // The first byte picks the type; the rest is "name\0link target".
  const unsigned types[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO, AE_IFSOCK};
  const unsigned type = types[static_cast<unsigned char>(record[0]) % 6];
  const bool hard_link = static_cast<unsigned char>(record[0]) & 0x80;
  const std::string rest(record.substr(1));
  const auto nul = rest.find('\0');
  const std::string name = rest.substr(0, nul);
  const std::string target = nul == std::string::npos ? "" : rest.substr(nul + 1);

  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, type);
  archive_entry_set_perm(entry, 07777);
  if (hard_link) {
    archive_entry_set_hardlink(entry, target.c_str());
  } else if (type == AE_IFLNK) {
    archive_entry_set_symlink(entry, target.c_str());
  }
  std::optional<ReleaseEntry> admitted_entry;
  const auto admitted = tidewick::platform::admit_entry(entry);
  if (admitted && *admitted) {
    const char* path = archive_entry_pathname(entry);
    if (!path || !stays_inside(path)) std::abort();
    if ((archive_entry_perm(entry) & ~0777u) != 0) std::abort();
    if (const char* link = archive_entry_hardlink(entry); link && !stays_inside(link)) std::abort();
    if (archive_entry_filetype(entry) == AE_IFLNK && !hard_link) {
      const std::string dir = std::string(path).substr(0, std::string(path).rfind('/') + 1);
      const char* symlink = archive_entry_symlink(entry);
      if (!symlink || !stays_inside(dir + symlink)) std::abort();
    }
    ReleaseEntry planned{path, ReleaseEntry::Kind::kFile, "", 0};
    if (const char* link = archive_entry_hardlink(entry)) {
      planned.kind = ReleaseEntry::Kind::kHardLink;
      planned.target = link;
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
      planned.kind = ReleaseEntry::Kind::kSymlink;
      planned.target = archive_entry_symlink(entry);
    } else if (archive_entry_filetype(entry) == AE_IFDIR) {
      planned.kind = ReleaseEntry::Kind::kFolder;
    }
    admitted_entry = std::move(planned);
  }
  archive_entry_free(entry);
  return admitted_entry;
}

// The release written out under `root`, as unpacking would; false when the
// system refuses a name (too long, say) and nothing can be concluded.
bool materialize(const fs::path& root, const std::vector<ReleaseEntry>& entries) {
  std::error_code ec;
  for (const auto& e : entries) {
    const fs::path at = root / e.path;
    fs::create_directories(at.parent_path(), ec);
    if (ec) return false;
    switch (e.kind) {
      case ReleaseEntry::Kind::kFolder:
        fs::create_directories(at, ec);
        break;
      case ReleaseEntry::Kind::kFile:
        std::ofstream(at).put('x');
        break;
      case ReleaseEntry::Kind::kSymlink:
        fs::create_symlink(e.target, at, ec);
        break;
      case ReleaseEntry::Kind::kHardLink:
        fs::create_hard_link(root / e.target, at, ec);
        break;
    }
    if (ec) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Entries are separated by newlines.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<ReleaseEntry> entries;
  std::size_t start = 0;
  while (start <= input.size() && entries.size() < 16) {
    const auto end = std::min(input.find('\n', start), input.size());
    if (auto admitted = admit_one(input.substr(start, end - start))) {
      entries.push_back(std::move(*admitted));
    }
    start = end + 1;
  }
  if (!tidewick::update::admit_release(entries)) return 0;

  // Deep enough that a link climbing out still resolves to something.
  static const fs::path base = [] {
    std::string dir = (fs::temp_directory_path() / "archive-entry-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    return fs::path(dir);
  }();
  const fs::path root = base / "one/two/three/release";
  std::error_code ec;
  fs::remove_all(base / "one", ec);
  fs::create_directories(root, ec);
  if (!ec && materialize(root, entries)) {
    char resolved[PATH_MAX];
    const std::string inside = fs::canonical(root).string();
    for (const auto& e : entries) {
      if (e.kind != ReleaseEntry::Kind::kSymlink) continue;
      // Admitted: it resolves, to the folder or something in it.
      if (!::realpath((root / e.path).c_str(), resolved)) std::abort();
      const std::string at = resolved;
      if (at != inside && at.compare(0, inside.size() + 1, inside + "/") != 0) std::abort();
    }
  }
  fs::remove_all(base / "one", ec);
  return 0;
}
