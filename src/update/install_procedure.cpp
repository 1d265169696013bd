#include "update/install_procedure.h"

#include "common/log.h"
#include "update/install_files.h"
#include "update/install_folder.h"
#include "update/install_journal.h"
#include "update/install_recovery.h"
#include "update/install_swap.h"

namespace tidewick::update {

namespace fs = std::filesystem;

Status install_release(platform::InstallSystem& system, const fs::path& target,
                       const ReleaseToInstall& release, platform::FolderLock& lock) {
  if (auto recovered = recover_install(system, target); !recovered) return recovered;

  const bool installers = is_installer_folder(target);
  // The whole folder is swapped only where a new one can be made beside it.
  if (installers && system.can_write(target.parent_path())) {
    auto swapped = swap_install(system, target, release, lock);
    if (!swapped.exchange_refused) return std::move(swapped.status);
    // The file system cannot exchange two folders: the installer's folder is
    // updated file by file, each with one rename, and its record anew.
    log::error("update", swapped.status.error() + "; replacing the files one by one");
  }
  return install_files(system, target, installers, release);
}

Status end_trial(platform::InstallSystem& system, const fs::path& target, TrialEnd end) {
  auto text = read_small_file(target / kInstallJournal);
  auto journal = text ? parse_journal(*text, target.filename().string())
                      : Result<InstallJournal>(Error{text.error()});
  if (!journal || journal->stage != InstallStage::kTrial) {
    return Error{"no release is on trial in " + target.string()};
  }
  if (end == TrialEnd::kFailed) {
    // Back whole: the earlier release at the path, nothing of the new one.
    if (auto finished = finish_journal(system, target, Finish::kBack); !finished) return finished;
    log::error("update", "the release " + journal->release + " did not start; the earlier " +
                             "release in " + target.string() + " is back");
    return ok_status();
  }
  // Proven: once the journal says so, the earlier release is removed, now
  // or by a later start.
  journal->stage = InstallStage::kPlaced;
  if (auto written = write_journal(system, target, *journal, false); !written) {
    return Error{written.error() + "; the release stays on trial"};
  }
  if (auto finished = finish_journal(system, target); !finished) {
    log::error("update", "the new release has started; " + finished.error());
  }
  return ok_status();
}

Status recover_install(platform::InstallSystem& system, const fs::path& target) {
  if (auto finished = finish_journal(system, target, Finish::kCutShort); !finished) {
    return finished;
  }
  remove_leftovers(system, target);
  return ok_status();
}

}  // namespace tidewick::update
