// The install of a release into the Launcher's folder, from start to end,
// written against the system's few steps (ports/install_system.h): an
// installer's folder is swapped whole where a new one can be made beside it
// and exchanged with it in one rename, any other folder (or one that cannot
// be swapped) gets the release's own files replaced one by one; either way
// the release is then on trial until end_trial, and an install cut short at
// any instant is finished or taken back by recover_install. Each call runs on
// the calling thread, with the folder's lock held by the caller, and blocks
// on the disk; errors are in words for the user, the folder left as it was.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "ports/install_system.h"
#include "update/install_steps.h"

namespace tidewick::update {

// Installs `release` into `target` (canonical, an existing folder), locked by
// `lock`. An install or trial cut short there is finished or taken back first,
// and what earlier installs left is removed. On success the release is on
// trial, and `lock` is the lock of the folder now at the path (a swap puts a
// new one there), to be held until the trial ends.
Status install_release(platform::InstallSystem& system, const std::filesystem::path& target,
                       const ReleaseToInstall& release, platform::FolderLock& lock);

enum class TrialEnd { kStarted, kFailed };

// Ends the trial of the release in `target`: kStarted removes the kept earlier
// release (a removal that fails is logged and tried again later), kFailed puts
// it back whole and removes the new one. An error when no release is on trial
// there.
Status end_trial(platform::InstallSystem& system, const std::filesystem::path& target,
                 TrialEnd end);

// Finishes or takes back an install in `target` that was cut short, so that
// the folder holds one release, whole; then tries again to remove what
// earlier installs left.
Status recover_install(platform::InstallSystem& system, const std::filesystem::path& target);

}  // namespace tidewick::update
