#include "update/install_recovery.h"

#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "update/install_folder.h"
#include "update/install_journal.h"
#include "update/install_steps.h"

namespace tidewick::update {

namespace fs = std::filesystem;

namespace {

// Puts the earlier folder, kept at `scratch` beside the one on trial at
// `dir`, back at the path with one exchange; the earlier folder's lock, held.
Result<platform::FolderLock> exchange_back(platform::InstallSystem& system, const fs::path& dir,
                                           const fs::path& scratch) {
  auto lock = system.lock_folder(scratch);
  if (!lock) return Error{lock.error()};
  std::error_code error;
  if (system.may_take("exchange the folders back")) {
    error = system.exchange(scratch, dir);
  } else {
    error = std::make_error_code(std::errc::io_error);
  }
  if (error) {
    return Error{
        step_failed(system, "cannot exchange " + dir.string() + " with " + scratch.string(), error)
            .error()};
  }
  if (auto synced = sync_folder(system, dir.parent_path()); !synced) return Error{synced.error()};
  return std::move(*lock);
}

// Takes back the entries of an install cut short, last first. False when
// something could not be put back.
bool take_back(platform::InstallSystem& system, const fs::path& dir, const fs::path& scratch,
               const std::vector<JournalEntry>& entries) {
  bool all = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const fs::path path = dir / it->path, kept = scratch / it->kept;
    const auto undo = undo_step(*it, present(scratch / "new" / it->path), present(path),
                                !it->kept.empty() && present(kept));
    switch (undo) {
      case UndoStep::kNothing:
        continue;
      case UndoStep::kRemoveIfEmpty:
        // Something else in it (a file of the user's) keeps it.
        if (const auto error = remove_empty_folder(path);
            error && error != std::errc::directory_not_empty && error != std::errc::file_exists) {
          all = false;
        }
        break;
      case UndoStep::kRemovePlaced:
        if (!system.may_take("take back " + it->path) || remove_file(path)) all = false;
        break;
      case UndoStep::kRestoreKept: {
        std::error_code ec;
        if (!system.may_take("take back " + it->path)) {
          all = false;
          break;
        }
        fs::rename(kept, path, ec);
        if (ec) all = false;
        break;
      }
    }
    all = sync_folder(system, path.parent_path()) && all;
  }
  return all;
}

}  // namespace

Status finish_journal(platform::InstallSystem& system, const fs::path& dir, Finish how) {
  const fs::path path = dir / kInstallJournal;
  remove_file(dir / kJournalDraft);
  if (!present(path)) return ok_status();
  auto text = read_small_file(path);
  if (!text) return Error{text.error()};
  auto journal = parse_journal(*text, dir.filename().string());
  // The earlier folder's lock, once a trial's swap is exchanged back: held
  // until its journal is removed.
  std::optional<platform::FolderLock> earlier_lock;
  if (!journal) {
    // Only the first journal is written under its own name, and nothing is
    // done before it is whole: a damaged one was cut short with nothing else.
    log::error("update", path.string() + " was cut short before the install began; removed");
  } else {
    const fs::path scratch = scratch_path(dir, *journal);
    const bool forward = how != Finish::kBack && recovery_for(*journal) == Recovery::kForward;
    // A swapped folder on trial: the earlier folder, beside it, is put back
    // with one exchange. The journal at the path is then the earlier folder's
    // own, which names the new folder beside it to be removed.
    if (!forward && journal->kind == InstallKind::kSwap && journal->stage == InstallStage::kTrial) {
      auto earlier = exchange_back(system, dir, scratch);
      if (!earlier) {
        return Error{"the earlier release could not be put back in " + dir.string() + " (" +
                     earlier.error() + "); it is kept in " + scratch.string() +
                     ", and the next start tries again"};
      }
      earlier_lock = std::move(*earlier);
    }
    if (!forward && !take_back(system, dir, scratch, journal->entries)) {
      return Error{std::string(how == Finish::kBack ? "the install" : "an install cut short") +
                   " could not be taken back in " + dir.string() + "; the earlier files are in " +
                   scratch.string() + ", and the next start tries again"};
    }
    // The folder holds one release, whole: what is left of the install is
    // clean-up, which a failure only postpones.
    if (auto removed = remove_tree(system, scratch); !removed) {
      if (auto noted =
              note_leftover(system, dir, {journal->kind, journal->scratch}, removed.error());
          !noted) {
        return Error{removed.error() + "; " + noted.error()};
      }
    }
    if (how == Finish::kCutShort && journal->stage == InstallStage::kTrial) {
      log::error("update", "the release " + journal->release + " on trial in " + dir.string() +
                               " was not seen to start; taken back");
    } else if (how == Finish::kCutShort) {
      log::error("update", "an install cut short in " + dir.string() + " was " +
                               (forward ? "finished" : "taken back"));
    }
  }
  if (!system.may_take("remove the journal")) {
    return step_failed(system, "cannot remove " + path.string());
  }
  if (auto error = remove_file(path)) {
    return step_failed(system, "cannot remove " + path.string(), error);
  }
  return sync_folder(system, dir);
}

Status taken_back(platform::InstallSystem& system, const Status& failure, const fs::path& dir,
                  const fs::path& scratch) {
  if (auto finished = finish_journal(system, dir, Finish::kBack); !finished) {
    return Error{failure.error() + "; " + finished.error()};
  }
  if (present(scratch)) {
    return Error{failure.error() + "; the folder is as it was, but for " + scratch.string() +
                 ", which a later start or update removes"};
  }
  return Error{failure.error() + "; nothing was changed"};
}

}  // namespace tidewick::update
