// The Linux install step: a release archive unpacked safely into a new folder
// beside the install folder, checked, and swapped in with a rename.
#pragma once

#include <string>

#include "common/result.h"

struct archive_entry;

namespace tidewick::platform {

// Unpacks the gzip-compressed tar archive read from `archive_fd` (from its
// start) into the existing folder `target_dir`. Refuses, with nothing more
// written, any entry that is absolute, contains "..", would leave the folder
// (also through a symbolic or hard link), or is a device, pipe or socket.
// Set-user-id and set-group-id bits are dropped.
Status extract_archive(int archive_fd, const std::string& target_dir);

// Rewrites the entry's names to their plain relative form and refuses what
// must not be unpacked: absolute names, "..", links that lead outside the
// folder, devices, pipes and sockets. False for the archive's own root
// folder entry, which is skipped.
Result<bool> admit_entry(archive_entry* entry);

enum class SwapMethod {
  kExchange,     // one atomic exchange of the two folders where the file system allows it
  kRenameTwice,  // old folder aside, new folder in place, old folder removed
};

// Puts `new_dir` in place of `install_dir` (both in the same parent folder) and
// removes the old contents. If the install folder cannot be replaced, it is
// left as it was and `new_dir` is left for the caller.
Status replace_folder(const std::string& new_dir, const std::string& install_dir,
                      SwapMethod method = SwapMethod::kExchange);

// Installs the release archive read from `package_fd` (an open file, any
// position) in place of `install_dir`: unpacked into a new folder beside it,
// checked to hold the Launcher and the Engine, then swapped in. On failure the
// install folder is left as it was and nothing new is left beside it. One
// install at a time.
Status install_archive(int package_fd, const std::string& install_dir);

}  // namespace tidewick::platform
