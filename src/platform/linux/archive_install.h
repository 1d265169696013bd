// The Linux install step: a release archive unpacked safely and checked, then
// put in place. A folder that the installer made, and that holds nothing but
// what it recorded, is swapped whole with one rename; any other folder (an
// unpacked archive in the user's Downloads, programs copied into ~/bin, a
// build tree) gets only the release's own files replaced, one rename each,
// and everything else in it is left as it was.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

struct archive_entry;

namespace tidewick::platform {

// The installer's record in a folder it made: a first line naming it, then
// every path the install holds, relative, one a line. Only a folder with this
// record is ever swapped whole. installer/linux/setup.sh writes the same.
inline constexpr std::string_view kInstallRecord = ".tidewick-install";
inline constexpr std::string_view kInstallRecordHeading = "tidewick install folder";

// Whether `dir` (not a symbolic link) holds the installer's record and nothing
// that the record does not list.
bool is_installer_folder(const std::string& dir);

// The files of a release in a folder that is not the installer's, one
// relative path a line: shipped in each release archive (the release tool
// writes it), and written anew by each update there with what it put in
// place. A file of a release's name that is already in such a folder is
// replaced only when this list names it, or when it is the Launcher or the
// Engine; any other is the user's and stays.
inline constexpr std::string_view kReleaseFiles = ".tidewick-files";

// Unpacks the gzip-compressed tar archive read from `archive_fd` (from its
// start) into the existing folder `target_dir`. The entries are read first,
// without writing: nothing is written when any entry is absolute, contains
// "..", is a device, pipe or socket, or is a link that does not resolve to
// the release's own files and folders (update/release_admission.h), nor when
// the release needs more space than the cap or the disk's free space. A full
// disk while unpacking says so and how much is needed. Set-user-id and
// set-group-id bits are dropped.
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
// position) into `install_dir` (symbolic links resolved), once it is checked
// to hold the Launcher and the Engine. An installer's folder (see
// is_installer_folder) whose parent can be written is unpacked anew beside
// itself and swapped in whole. Any other folder is unpacked into a scratch
// folder inside it, and each file of the release that is absent, or is the
// release's own (see kReleaseFiles), takes its place with one rename; nothing
// else in the folder is touched, and a file or folder in the way of a release
// path stops the install before anything changes. On failure the install
// folder is left as it was and nothing new is left in or beside it. One
// install at a time.
Status install_archive(int package_fd, const std::string& install_dir);

}  // namespace tidewick::platform
