// The Linux install's own half of unpacking (archive_unpack.cpp, besides
// extract_archive and admit_entry in archive_install.h): what the release
// read from an archive needs on disk, and the words of a system error, which
// know it. Each thread that installs has its own count of the release's
// bytes; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace tidewick::platform {

// What the release being installed on this thread needs on disk, once its
// archive has been read (here or by extract_archive); 0 before.
std::uint64_t release_bytes();
void set_release_bytes(std::uint64_t bytes);

// "what: the system's text" for errno, or a full disk's text (logged) with
// what the release needs.
std::string os_error(const std::string& what);

// The space that the release archive read from `archive_fd` (from its start)
// needs once unpacked, or why it is refused; nothing is written.
Result<std::uint64_t> space_needed(int archive_fd);

}  // namespace tidewick::platform
