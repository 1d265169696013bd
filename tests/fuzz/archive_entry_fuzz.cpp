// Release archive entries: whatever their names and links, an admitted entry
// lands inside the folder.
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/archive_install.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the type; the rest is "name\0link target".
  const unsigned types[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO, AE_IFSOCK};
  const unsigned type = types[data[0] % 6];
  // The top bit also counts in the remainder above: byte 128 gives index 2, a symbolic link, with
  // this flag set.
  const bool hard_link = data[0] & 0x80;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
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
  const auto admitted = tidewick::platform::admit_entry(entry);
  if (admitted && *admitted) {
    // Names are read back from the entry because admit_entry may change it; the mode set to 07777
    // above must have lost its special bits by now.
    const char* path = archive_entry_pathname(entry);
    if (!path || !stays_inside(path)) std::abort();
    if ((archive_entry_perm(entry) & ~0777u) != 0) std::abort();
    if (const char* link = archive_entry_hardlink(entry); link && !stays_inside(link)) std::abort();
    if (archive_entry_filetype(entry) == AE_IFLNK && !hard_link) {
      // A symbolic link is resolved from the folder that holds it: for "icons/a" and target "../b"
      // the path judged is "icons/../b". Without a slash, npos + 1 wraps to 0 and the prefix is
      // empty.
      const std::string dir = std::string(path).substr(0, std::string(path).rfind('/') + 1);
      const char* symlink = archive_entry_symlink(entry);
      if (!symlink || !stays_inside(dir + symlink)) std::abort();
    }
  }
  archive_entry_free(entry);
  return 0;
}
