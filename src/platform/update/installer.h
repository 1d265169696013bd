// Installing a downloaded release whose signature has verified: the one step
// that differs between operating systems.
//
// Linux (archive_install.cpp): the package is a gzip-compressed tar archive of
// the whole install folder. It is unpacked beside the install folder and put in
// its place with a rename; the call returns and the caller restarts the
// Launcher from the install folder.
//
// Windows (to be written with the Windows build): the package is the
// executable installer, kept under a file name. install_package starts it by
// absolute path in passive mode (a progress window, no questions) with the
// request to start the Launcher again when it is done, then ends the Launcher's
// process at once; it returns only on failure.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::update {

// The Launcher's executable in the install folder, which a restart starts.
inline constexpr std::string_view kLauncherExecutable = "tidewick";

// Installs the package read from `package_fd` (an open file, any position) in
// place of `install_dir`. On failure the install folder is left as it was and
// nothing new is left beside it.
Status install_package(int package_fd, const std::string& install_dir);

}  // namespace tidewick::update
