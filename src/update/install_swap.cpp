#include "update/install_swap.h"

#include <string_view>
#include <vector>

#include "update/install_folder.h"
#include "update/install_journal.h"
#include "update/install_recovery.h"

namespace tidewick::update {

namespace fs = std::filesystem;

SwapOutcome swap_install(platform::InstallSystem& system, const fs::path& target,
                         const ReleaseToInstall& release, platform::FolderLock& lock) {
  InstallJournal journal{InstallKind::kSwap,
                         InstallStage::kPlacing,
                         release.digest,
                         new_scratch_name(InstallKind::kSwap, target),
                         {}};
  const fs::path fresh = target.parent_path() / journal.scratch;
  auto take_back_with = [&](Status failure) -> SwapOutcome {
    return {taken_back(system, failure, target, fresh)};
  };

  if (auto written = write_journal(system, target, journal, true); !written) {
    return {Error{written.error() + "; nothing was changed"}};
  }
  std::error_code ec;
  if (!system.may_take("make the new folder") || (ec = make_private_folder(fresh))) {
    return take_back_with(
        step_failed(system, "cannot create a folder beside " + target.string(), ec));
  }
  if (auto unpacked = system.unpack(fresh); !unpacked) return take_back_with(std::move(unpacked));
  if (auto found = require_programs(fresh, release.programs); !found) {
    return take_back_with(std::move(found));
  }
  // The installer's record and the journal are the install's own, written
  // here: what the release holds of those names is not taken.
  for (const std::string_view own : kOwnNames) {
    fs::remove_all(fresh / own, ec);
    if (ec) return take_back_with(Error{"cannot prepare " + fresh.string() + ": " + ec.message()});
  }
  auto paths = list_tree(fresh);
  if (!paths) return take_back_with(Error{paths.error()});
  InstallJournal on_trial = journal;
  on_trial.stage = InstallStage::kTrial;
  auto text = format_journal(on_trial);
  if (!text) return take_back_with(Error{text.error()});
  if (auto recorded = write_new_file(system, fresh / kInstallRecord,
                                     install_record({paths->begin(), paths->end()}));
      !recorded) {
    return take_back_with(std::move(recorded));
  }
  if (auto copied = write_new_file(system, fresh / kInstallJournal, *text); !copied) {
    return take_back_with(std::move(copied));
  }
  // What earlier installs left beside the folder stays named by the folder at
  // the path; what they left inside goes with the earlier folder.
  std::vector<Leftover> beside;
  for (auto& leftover : read_leftovers(target)) {
    if (leftover.kind == InstallKind::kSwap) beside.push_back(std::move(leftover));
  }
  if (!beside.empty()) {
    if (auto copied = write_new_file(system, fresh / kLeftovers, format_leftovers(beside));
        !copied) {
      return take_back_with(std::move(copied));
    }
  }
  // The folder's own permissions, as the Launcher gives every folder it writes.
  const auto old_status = fs::status(target, ec);
  const fs::perms mode =
      (ec ? fs::perms(0755) : old_status.permissions() & fs::perms::all) | fs::perms::owner_all;
  fs::permissions(fresh, mode, fs::perm_options::replace, ec);
  if (ec) return take_back_with(system_failure(system, "cannot prepare " + fresh.string(), ec));
  if (auto synced = sync_file_system(system, fresh); !synced) {
    return take_back_with(std::move(synced));
  }
  // Whoever finds the new folder at the path once it is exchanged waits for
  // this install as for the old one.
  auto fresh_lock = system.lock_folder(fresh);
  if (!fresh_lock) return take_back_with(Error{fresh_lock.error()});

  if (!system.may_take("exchange the folders")) {
    return take_back_with(step_failed(system, "cannot replace " + target.string()));
  }
  if (auto error = system.exchange(fresh, target)) {
    if (!platform::exchange_unsupported(error)) {
      return take_back_with(system_failure(system, "cannot replace " + target.string(), error));
    }
    Status failure = Error{"the file system of " + target.string() +
                           " cannot exchange two folders in one rename"};
    if (auto finished = finish_journal(system, target, Finish::kBack); !finished) {
      return {Error{failure.error() + "; " + finished.error()}};
    }
    return {std::move(failure), true};
  }
  if (auto synced = sync_folder(system, target.parent_path()); !synced) {
    // Not known to be on disk: the old folder goes back, the new one goes.
    if (auto error = system.exchange(fresh, target)) {
      return {Error{
          synced.error() + "; " +
          system_error_text("cannot put back " + target.string(), error, system.release_bytes())}};
    }
    return take_back_with(std::move(synced));
  }
  // On trial: the earlier folder stays beside it until the trial ends.
  lock = std::move(*fresh_lock);
  return {};
}

}  // namespace tidewick::update
