// Release archives made in memory for the install step's tests, hostile ones
// included.
#pragma once

#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tidewick::testing {

struct ArchiveEntry {
  std::string path;
  unsigned type = AE_IFREG;
  std::string content;  // file content, or the link target for links
  unsigned mode = 0644;
  bool hardlink = false;
};

// A gzip-compressed tar archive holding `entries` as written, hostile names included.
std::string make_archive(const std::vector<ArchiveEntry>& entries);

// An archive, small whatever `zeros`, that inflates to `entries` and a file
// "zeros" of `zeros` bytes.
std::string make_bomb(const std::vector<ArchiveEntry>& entries, std::uint64_t zeros);

}  // namespace tidewick::testing
