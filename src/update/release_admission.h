// What a release archive may unpack, decided from the archive's entries as a
// whole before anything is written: every link must lead to the release's own
// files and folders once the release stands in its folder, and the unpacked
// release must fit under a cap and into the disk's free space.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tidewick::update {

// The most a release may unpack to: as much as the largest release download
// that is accepted (kMaxPackageBytes), which is far above what the Launcher,
// the Engine and the icons take. A release that downloads may unpack to as
// much; a small archive that inflates without end is refused before it fills
// the disk.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;

// The most links one link may lead through before it counts as a loop, as
// the system counts when it opens a path.
inline constexpr int kMaxLinkHops = 40;

// A "/"-separated path's components, without empty ones and ".".
std::vector<std::string_view> path_components(std::string_view path);

// An archive entry's name as components inside the folder, or an error
// ("absolute path", "path leaves the folder") when it starts with "/" or has a
// ".." component.
Result<std::vector<std::string>> inside_components(std::string_view path);

// Components joined by "/": the plain relative form of a name.
std::string join_components(const std::vector<std::string>& parts);

// Whether a symbolic link at `link_parts` (its own name's components, not
// empty) whose text is `target` stays inside the folder, read as written: not
// empty, not absolute, and no ".." above the folder. Where the link leads
// through the release's other links is ReleasePlan's to check.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target);

// One entry of a release archive, its name already in plain relative form:
// components joined by "/", with no empty, "." or ".." component.
struct ReleaseEntry {
  enum class Kind { kFile, kFolder, kSymlink, kHardLink };
  std::string path;
  Kind kind = Kind::kFile;
  std::string target;      // kSymlink: the link's text; kHardLink: the entry it names
  std::uint64_t size = 0;  // the bytes of data the archive declares for it
};

// The release's entries taken as one tree, in archive order, and the space
// it needs on disk (each entry's data rounded up to whole blocks, a block for
// each folder and link). Refused:
// - a symbolic link whose resolution, through the release's own folders and
//   links (chains of links included), steps out of the folder, is absolute,
//   loops, or reaches a name the release does not hold: whatever stands at
//   such a name is the user's, may be a link to anywhere, and is not the
//   release's to vouch for;
// - a hard link to anything but a file that the release holds before it;
// - an entry written under a link or a file of the release, or one name given
//   twice (a folder may be repeated);
// - more than kMaxUnpackedBytes, as soon as the entries read reach it.
class ReleasePlan {
 public:
  ReleasePlan();
  ~ReleasePlan();
  ReleasePlan(const ReleasePlan&) = delete;
  ReleasePlan& operator=(const ReleasePlan&) = delete;

  // The next entry; refused when it cannot stand beside those before it or
  // takes the release over the cap.
  Status add(ReleaseEntry entry);
  // Once every entry is added: the links checked, and the space needed.
  Result<std::uint64_t> finish() const;
  const std::vector<ReleaseEntry>& entries() const { return entries_; }

 private:
  class Tree;
  std::unique_ptr<Tree> tree_;
  std::vector<ReleaseEntry> entries_;
  std::uint64_t needed_ = 0;
};

// The whole plan at once: the space needed, or why the release is refused.
Result<std::uint64_t> admit_release(const std::vector<ReleaseEntry>& entries);

// Refuses an unpack of `needed` bytes into `folder` when its disk has only
// `available` bytes free.
Status check_free_space(std::string_view folder, std::uint64_t needed, std::uint64_t available);

// The failure text when a disk runs full: that it is full and, when known
// (`needed` not 0), how much the release needs, where (`folder` not empty) and
// what was free (`available` not UINT64_MAX).
std::string disk_full_text(std::string_view folder, std::uint64_t needed,
                           std::uint64_t available = UINT64_MAX);

// "12.3 MB", "950 KB", "17 bytes": a size as people read it (decimal units).
std::string size_text(std::uint64_t bytes);

}  // namespace tidewick::update
