/*
 * Decides from a folder's contents whether an installer made it, and keeps the record of scratch
 * folders that earlier installs could not remove. That record goes through one cycle:
 * read_leftovers parses it, note_leftover or remove_leftovers changes the list in memory, and
 * write_leftovers puts the whole list back through a draft and a rename. A leftover's kind says
 * where it lies, and the same rule places a running install's scratch folder. Nothing is held in
 * memory between calls, so two writers at once could lose each other's entries.
 */
#include "update/install_folder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "common/log.h"
#include "update/install_steps.h"

namespace tidewick::update {

namespace fs = std::filesystem;

bool is_own_name(std::string_view name) {
  return std::find(std::begin(kOwnNames), std::end(kOwnNames), name) != std::end(kOwnNames);
}

// The set gives the paths sorted and without duplicates. is_installer_folder reads the text back
// line by line, so a path with a line break in it would not match.
std::string install_record(const std::set<std::string>& paths) {
  std::string text = std::string(kInstallRecordHeading) + "\n";
  for (const auto& path : paths) text += path + "\n";
  return text;
}

namespace {

bool is_regular_file_here(const fs::path& path) {
  // symlink_status does not follow links, so a symbolic link to a file does not count as one;
  // neither does a path that is absent.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// Whether `name` in the folder is one of the scratch folders inside it that
// its record of leftovers names.
bool is_leftover_in(const std::vector<Leftover>& leftovers, std::string_view name) {
  return std::any_of(leftovers.begin(), leftovers.end(), [&](const Leftover& leftover) {
    return leftover.kind == InstallKind::kFiles && leftover.name == name;
  });
}

// For dir /opt/app, a kSwap leftover .app.new-a1B2c3 is at /opt/.app.new-a1B2c3, and a kFiles one
// is inside /opt/app.
fs::path leftover_path(const fs::path& dir, const Leftover& leftover) {
  return (leftover.kind == InstallKind::kSwap ? dir.parent_path() : dir) / leftover.name;
}

Status write_leftovers(platform::InstallSystem& system, const fs::path& dir,
                       const std::vector<Leftover>& leftovers) {
  const fs::path path = dir / kLeftovers, draft = dir / kLeftoversDraft;
  // A draft may remain from a write that was cut short; whether there was one does not matter
  // here.
  remove_file(draft);
  // An empty list is stored as no record at all, and a record already absent counts as success.
  if (leftovers.empty()) {
    if (auto error = remove_file(path); error && error != std::errc::no_such_file_or_directory) {
      return system_failure(system, "cannot remove " + path.string(), error);
    }
    return sync_folder(system, dir);
  }
  if (auto written = write_new_file(system, draft, format_leftovers(leftovers)); !written) {
    return written;
  }
  std::error_code ec;
  // The rename swaps the complete draft in for the old record, so a reader finds either the old
  // list or the new one, not half of one.
  fs::rename(draft, path, ec);
  if (ec) return system_failure(system, "cannot write " + path.string(), ec);
  return sync_folder(system, dir);
}

}  // namespace

bool is_installer_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
  const fs::path record = folder / kInstallRecord;
  if (!is_regular_file_here(record)) return false;
  std::ifstream in(record, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kInstallRecordHeading) return false;
  // A set, because the file's order does not matter to the two comparisons below; a path recorded
  // twice counts once.
  std::set<std::string> recorded;
  while (std::getline(in, line)) recorded.insert(line);
  auto listed = list_tree(folder);
  if (!listed) return false;
  const std::set<std::string> found(listed->begin(), listed->end());
  // What earlier installs left and the record of it are the updates' own.
  const auto leftovers = read_leftovers(folder);
  // Leftovers are matched by the path's first part, so everything inside a recorded scratch folder
  // is accepted too: with .tidewick-update-a1B2c3 recorded, .tidewick-update-a1B2c3/bin/x passes.
  const auto own = [&](const std::string& path) {
    const std::string first = fs::path(path).begin()->string();
    return path == kInstallRecord || first == kLeftovers || first == kLeftoversDraft ||
           is_leftover_in(leftovers, first);
  };
  // Nothing more than the record lists, and nothing less.
  return std::all_of(
             found.begin(), found.end(),
             [&](const std::string& path) { return own(path) || recorded.count(path) > 0; }) &&
         std::all_of(recorded.begin(), recorded.end(),
                     [&](const std::string& path) { return found.count(path) > 0; });
}

// Blank lines are skipped, so the result never holds an empty path. A list that is a symbolic link
// is treated as absent.
std::set<std::string> listed_release_files(const fs::path& dir) {
  std::set<std::string> listed;
  const fs::path list = dir / kReleaseFiles;
  if (!is_regular_file_here(list)) return listed;
  std::ifstream in(list, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) listed.insert(line);
  }
  return listed;
}

fs::path scratch_path(const fs::path& dir, const InstallJournal& journal) {
  return (journal.kind == InstallKind::kSwap ? dir.parent_path() : dir) / journal.scratch;
}

std::string new_scratch_name(InstallKind kind, const fs::path& dir) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = scratch_pattern(kind, dir.filename().string());
  std::random_device random;
  // The pattern ends in six X characters, and exactly those are overwritten with letters and
  // digits; is_scratch_name accepts no other form when the journal is read back.
  for (auto it = name.end() - 6; it != name.end(); ++it) {
    *it = kLetters[random() % kLetters.size()];
  }
  return name;
}

std::vector<Leftover> read_leftovers(const fs::path& dir) {
  const fs::path path = dir / kLeftovers;
  if (!is_regular_file_here(path)) return {};
  const auto text = read_small_file(path);
  auto leftovers = parse_leftovers(text ? *text : std::string(), dir.filename().string());
  if (!leftovers) {
    log::error("update", leftovers.error() + " (" + path.string() + "); dropped");
    remove_file(path);
    return {};
  }
  return std::move(*leftovers);
}

Status note_leftover(platform::InstallSystem& system, const fs::path& dir, Leftover leftover,
                     const std::string& why) {
  log::error("update", why + "; it is removed at a later start or update");
  auto leftovers = read_leftovers(dir);
  // The same kind and name is recorded once, however often its removal fails.
  if (std::find(leftovers.begin(), leftovers.end(), leftover) == leftovers.end()) {
    leftovers.push_back(std::move(leftover));
  }
  return write_leftovers(system, dir, leftovers);
}

void remove_leftovers(platform::InstallSystem& system, const fs::path& dir) {
  auto leftovers = read_leftovers(dir);
  if (leftovers.empty()) return;
  std::vector<Leftover> still;
  for (auto& leftover : leftovers) {
    const fs::path path = leftover_path(dir, leftover);
    std::error_code ec;
    // What is gone by now, or is no longer a real folder, is neither removed nor kept in the list.
    // A symbolic link under that name is not followed.
    if (fs::symlink_status(path, ec).type() != fs::file_type::directory) continue;
    if (auto removed = remove_tree(system, path); !removed) {
      log::error("update", removed.error() + "; tried again at a later start or update");
      still.push_back(std::move(leftover));
    }
  }
  // Written even when nothing is left, since an empty list is what removes the record. With three
  // leftovers of which one fails, the new record names that one.
  if (auto written = write_leftovers(system, dir, still); !written) {
    log::error("update", written.error());
  }
}

}  // namespace tidewick::update
