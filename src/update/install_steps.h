// The steps that every install into the Launcher's folder is made of, each
// through the test seam (InstallSystem::may_take) where it changes the disk,
// and the words of their failures: a full disk says what the update needs,
// any other error is "what: the system's text". Used by the install's
// procedure only; like it, called on the installing thread with the folder's
// lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"
#include "ports/install_system.h"
#include "update/install_journal.h"

namespace tidewick::update {

// A full disk's failure, logged: `what`, then how much the update needs
// (`needed` bytes, in `folder` when not empty).
std::string disk_full_error(const std::string& what, const std::string& folder,
                            std::uint64_t needed);

// Whether `error` says that the disk (or the user's quota) is full.
bool disk_is_full(std::error_code error);

// "what: the system's text", or disk_full_error's text when `error` says the
// disk (or the user's quota) is full.
std::string system_error_text(const std::string& what, std::error_code error, std::uint64_t needed);

// The same as a failed status, with what the release needs from `system`.
Status system_failure(platform::InstallSystem& system, const std::string& what,
                      std::error_code error);

// A step that the seam refused (an I/O error, as the system would say it), or
// the system's own `error`.
Status step_failed(platform::InstallSystem& system, const std::string& what,
                   std::error_code error = {});

// The last error of the C library (errno), for what std::fstream and the
// system's calls leave there; an I/O error where errno says nothing.
std::error_code last_error();

// Makes the folder's entries reach the disk, or everything written on its
// file system; a seam's step of its own ("sync ..." / "sync all under ...").
Status sync_folder(platform::InstallSystem& system, const std::filesystem::path& dir);
Status sync_file_system(platform::InstallSystem& system, const std::filesystem::path& dir);

// Writes `text` as the new file `path`, synced; an error when it exists.
Status write_new_file(platform::InstallSystem& system, const std::filesystem::path& path,
                      std::string_view text);

// Whether anything (a link included, not followed) is at `path`.
bool present(const std::filesystem::path& path);

// Removes the file or link at `path` as unlink does: a folder is not removed
// (an error), and nothing there is an error.
std::error_code remove_file(const std::filesystem::path& path);

// Removes the empty folder at `path` as rmdir does: anything else is an error.
std::error_code remove_empty_folder(const std::filesystem::path& path);

// Makes the folder at `path` (an error when anything is there) with the
// owner's permissions alone.
std::error_code make_private_folder(const std::filesystem::path& path);

// Gives the folder at `dir` (not a link to one) the owner's read, write and
// search bits where it lacks any. False when no folder is there.
bool give_owner_all(const std::filesystem::path& dir);

// Makes `dir` and every folder under it one its owner can change, so that a
// tree the install wrote can be removed whatever modes it was given.
void open_up(const std::filesystem::path& dir);

// Removes a scratch folder of this folder's install, with all it holds, and
// syncs the folder it was in.
Status remove_tree(platform::InstallSystem& system, const std::filesystem::path& path);

// Every path under `dir`, relative ("/"-separated) and sorted, so that a
// folder comes before what it holds. Symbolic links are listed, not followed.
Result<std::vector<std::string>> list_tree(const std::filesystem::path& dir);

// The file at `path`, whole (a journal or a record: small).
Result<std::string> read_small_file(const std::filesystem::path& path);

// The release being installed: its package's digest, which the journal names,
// and the programs that it must hold (the Launcher's and the Engine's among
// them), which replace the folder's own whatever its list of release files
// says.
struct ReleaseToInstall {
  std::string digest;
  std::vector<std::string> programs;
};

// An error naming the first of `programs` that is not an executable file in
// the unpacked release at `dir`.
Status require_programs(const std::filesystem::path& dir, const std::vector<std::string>& programs);

// A journal replaced while an install runs is written beside it first.
inline constexpr std::string_view kJournalDraft = ".tidewick-journal.new";

// Writes the journal of the install in `dir`, synced, replacing the one there
// with one rename. The first is written under its own name: cut short, it is
// damaged, and nothing else had been done yet.
Status write_journal(platform::InstallSystem& system, const std::filesystem::path& dir,
                     const InstallJournal& journal, bool first);

}  // namespace tidewick::update
