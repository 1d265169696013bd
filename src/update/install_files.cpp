#include "update/install_files.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "common/log.h"
#include "update/install_folder.h"
#include "update/install_recovery.h"

namespace tidewick::update {

namespace fs = std::filesystem;

namespace {

// What is at `path` (a link not followed), or nullopt when nothing can be
// seen there.
std::optional<fs::file_status> status_of(const fs::path& path, std::error_code& ec) {
  const auto status = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  return status;
}

bool is_folder(const fs::file_status& status) { return status.type() == fs::file_type::directory; }

bool same_kind(const fs::file_status& a, const fs::file_status& b) {
  return is_folder(a) == is_folder(b);
}

}  // namespace

Result<std::vector<JournalEntry>> plan_files(platform::InstallSystem& system, const fs::path& fresh,
                                             const fs::path& target,
                                             const std::string& scratch_name, bool installers,
                                             const std::vector<std::string>& programs) {
  auto unpacked = list_tree(fresh);
  if (!unpacked) return Error{unpacked.error()};
  const auto is_release_program = [&](const std::string& path) {
    return std::find(programs.begin(), programs.end(), path) != programs.end();
  };

  // Everything in the way is found before anything changes: a folder of the
  // release where the user has a file or a link, or a file where the user has
  // a folder. A file of the user's that has a release file's name stays.
  const std::set<std::string> ours = listed_release_files(target);
  std::vector<JournalEntry> folders, files;
  std::set<std::string> placed;  // what the folder holds of the release afterwards
  for (const auto& path : *unpacked) {
    // Written here, not taken from the release; the journal is the install's
    // own. An installer's folder holds the release as it is, as a swap gives.
    if ((path == kReleaseFiles && !installers) || is_own_name(path)) continue;
    std::error_code ec;
    const auto release = status_of(fresh / path, ec);
    if (!release)
      return Error{system_failure(system, "cannot read the unpacked " + path, ec).error()};
    const auto found = status_of(target / path, ec);
    const bool exists = found.has_value();
    if (exists && !same_kind(*release, *found)) {
      return Error{(target / path).string() + " is in the way of the release's " + path + " (a " +
                   (is_folder(*found) ? "folder" : "file or link") +
                   " of the same name); nothing was changed"};
    }
    if (is_folder(*release)) {
      placed.insert(path);
      if (!exists) folders.push_back({JournalEntry::kMakeFolder, path, {}});
      continue;
    }
    if (exists && !installers && !is_release_program(path) && ours.count(path) == 0) {
      log::error("update", (target / path).string() + " is not the release's own; left as it is");
      continue;
    }
    placed.insert(path);
    files.push_back({exists ? JournalEntry::kReplace : JournalEntry::kAdd, path, {}});
  }

  std::string list;
  fs::path list_name;
  std::vector<JournalEntry> removed;
  if (installers) {
    // Everything in an installer's folder is the installer's or an update's:
    // what the earlier release holds and this one lacks goes, the topmost
    // path of each, so that the folder holds the release alone and the
    // record names just that.
    auto held = list_tree(target);
    if (!held) return Error{held.error()};
    std::set<std::string> not_release = {scratch_name};
    for (const auto& path : *held) {
      const std::string first = fs::path(path).begin()->string();
      if (is_own_name(first)) not_release.insert(first);
    }
    for (const auto& leftover : read_leftovers(target)) not_release.insert(leftover.name);
    for (auto& path : paths_gone(*held, placed, not_release)) {
      removed.push_back({JournalEntry::kRemove, std::move(path), {}});
    }
    list = install_record(placed);
    list_name = kInstallRecord;
  } else {
    for (const auto& file : files) list += file.path + "\n";
    list_name = kReleaseFiles;
  }
  // The list the release ships is its maker's; this one is what is placed here.
  remove_file(fresh / list_name);
  if (auto written = write_new_file(system, fresh / list_name, list); !written) {
    return Error{written.error()};
  }
  std::error_code ec;
  const auto list_found = status_of(target / list_name, ec);
  std::vector<JournalEntry> entries = std::move(folders);
  if (!list_found || list_found->type() == fs::file_type::regular) {
    entries.push_back(
        {list_found ? JournalEntry::kReplace : JournalEntry::kAdd, list_name.generic_string(), {}});
  }
  entries.insert(entries.end(), files.begin(), files.end());
  entries.insert(entries.end(), removed.begin(), removed.end());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].action == JournalEntry::kReplace || entries[i].action == JournalEntry::kRemove) {
      entries[i].kept = "old/" + std::to_string(i);
    }
  }
  return entries;
}

Status keep_file(platform::InstallSystem& system, const fs::path& from, const fs::path& to) {
  if (!system.may_take("keep " + from.filename().string())) {
    return step_failed(system, "cannot keep " + from.string());
  }
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return ok_status();
  ec.clear();
  fs::copy(from, to, fs::copy_options::copy_symlinks, ec);
  if (ec) return system_failure(system, "cannot keep " + from.string(), ec);
  return ok_status();
}

Status place(platform::InstallSystem& system, const fs::path& fresh, const fs::path& target,
             const JournalEntry& entry) {
  std::error_code ec;
  if (entry.action == JournalEntry::kRemove) {
    // Moved whole into the scratch folder, where a take-back finds it.
    const fs::path from = target / entry.path, to = fresh.parent_path() / entry.kept;
    if (!system.may_take("move away " + entry.path)) {
      return step_failed(system, "cannot remove the earlier " + from.string());
    }
    fs::rename(from, to, ec);
    if (ec) return step_failed(system, "cannot remove the earlier " + from.string(), ec);
    if (auto synced = sync_folder(system, from.parent_path()); !synced) return synced;
    return sync_folder(system, to.parent_path());
  }
  const fs::path from = fresh / entry.path, to = target / entry.path;
  if (!system.may_take("place " + entry.path)) {
    return step_failed(system, "cannot replace " + to.string());
  }
  const auto release = status_of(from, ec);
  if (!release) return system_failure(system, "cannot read " + from.string(), ec);
  const auto found = status_of(to, ec);
  ec.clear();
  if (entry.action == JournalEntry::kMakeFolder) {
    // The release's permissions, as a new folder gets them.
    if (!fs::create_directory(to, from, ec) && !ec)
      ec = std::make_error_code(std::errc::file_exists);
  } else if ((entry.action == JournalEntry::kAdd) == found.has_value() ||
             (found && !same_kind(*release, *found))) {
    ec = std::make_error_code(std::errc::file_exists);  // it changed since the check: in the way
  } else {
    // One rename onto the old file: the path holds the old or the new one at
    // every instant.
    fs::rename(from, to, ec);
  }
  if (ec) return system_failure(system, "cannot replace " + to.string(), ec);
  return sync_folder(system, to.parent_path());
}

Status install_files(platform::InstallSystem& system, const fs::path& target, bool installers,
                     const ReleaseToInstall& release) {
  InstallJournal journal{InstallKind::kFiles,
                         InstallStage::kUnpacking,
                         release.digest,
                         new_scratch_name(InstallKind::kFiles, target),
                         {}};
  const fs::path scratch = target / journal.scratch, fresh = scratch / "new",
                 kept = scratch / "old";
  auto take_back_with = [&](Status failure) -> Status {
    return taken_back(system, failure, target, scratch);
  };

  if (auto written = write_journal(system, target, journal, true); !written) {
    return Error{"cannot write to the Launcher's folder " + target.string() + " (" +
                 written.error() + "); nothing was changed"};
  }
  std::error_code ec;
  if (!system.may_take("make the scratch folder") || (ec = make_private_folder(scratch)) ||
      (ec = make_private_folder(fresh)) || (ec = make_private_folder(kept))) {
    return take_back_with(
        step_failed(system, "cannot unpack the release in " + target.string(), ec));
  }
  if (auto unpacked = system.unpack(fresh); !unpacked) return take_back_with(std::move(unpacked));
  if (auto found = require_programs(fresh, release.programs); !found) {
    return take_back_with(std::move(found));
  }
  auto entries = plan_files(system, fresh, target, journal.scratch, installers, release.programs);
  if (!entries) return take_back_with(Error{entries.error()});
  if (installers) {
    // Every folder in an installer's folder is an install's: one its owner
    // cannot change (an earlier Launcher kept a release's modes) gets the
    // owner's bits the Launcher gives, so that what is in it can be replaced,
    // and a folder that goes can be moved (a take-back leaves it so).
    for (const auto& entry : *entries) {
      fs::path at = target / entry.path;
      if (entry.action != JournalEntry::kRemove) at = at.parent_path();
      for (; at != target && at.native().starts_with(target.native()); at = at.parent_path()) {
        give_owner_all(at);
      }
    }
  }
  for (const auto& entry : *entries) {
    if (entry.action != JournalEntry::kReplace) continue;
    if (auto kept_file = keep_file(system, target / entry.path, scratch / entry.kept); !kept_file) {
      return take_back_with(std::move(kept_file));
    }
  }
  if (auto synced = sync_file_system(system, scratch); !synced) {
    return take_back_with(std::move(synced));
  }

  journal.stage = InstallStage::kPlacing;
  journal.entries = std::move(*entries);
  if (auto written = write_journal(system, target, journal, false); !written) {
    return take_back_with(std::move(written));
  }
  for (const auto& entry : journal.entries) {
    if (auto placed = place(system, fresh, target, entry); !placed) {
      return take_back_with(std::move(placed));
    }
  }
  // On trial: what it replaced and removed stays kept until the trial ends.
  journal.stage = InstallStage::kTrial;
  if (auto written = write_journal(system, target, journal, false); !written) {
    return take_back_with(std::move(written));
  }
  return ok_status();
}

}  // namespace tidewick::update
