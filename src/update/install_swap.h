// An install that swaps an installer's folder whole: the release unpacked
// into a new folder beside it, with the installer's record of what it holds,
// then exchanged with it in one rename. Runs on the installing thread with
// the folder's lock held.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "ports/install_system.h"
#include "update/install_steps.h"

namespace tidewick::update {

// Why a whole-folder swap did not install: failed, or the file system cannot
// exchange two folders (and the folder is as it was).
struct SwapOutcome {
  Status status = ok_status();
  bool exchange_refused = false;
};

// Swaps the release in at `target`. The journal, in both folders, names the
// other one. The earlier folder's says the install is being placed: found at
// the path, the new folder beside it is removed. The new folder's says it is
// on trial: found at the path, the earlier folder beside it is kept until the
// trial ends, and an install cut short is exchanged back. On success `lock`
// is the new folder's, now at the path; on failure the folder is as it was
// (taken back), and the error says what is left.
SwapOutcome swap_install(platform::InstallSystem& system, const std::filesystem::path& target,
                         const ReleaseToInstall& release, platform::FolderLock& lock);

}  // namespace tidewick::update
