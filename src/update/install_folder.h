// What the Launcher's folder holds of its installs' own, beside a release:
// the installer's record (which makes a folder one that is swapped whole),
// the list of a release's files in any other folder, the record of leftovers
// that earlier installs could not remove, and the scratch folders' names.
// Called on the installing thread with the folder's lock held, but for
// is_installer_folder, which only reads.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ports/install_system.h"
#include "update/install_journal.h"
#include "update/install_steps.h"

namespace tidewick::update {

// The installer's record in a folder it made: a first line naming it, then
// every path the install holds, relative, one a line. Only a folder with this
// record is ever swapped whole.
inline constexpr std::string_view kInstallRecord = ".tidewick-install";
inline constexpr std::string_view kInstallRecordHeading = "tidewick install folder";

// The files of a release in a folder that is not the installer's, one
// relative path a line; a file of a release's name already there is replaced
// only when this list names it, or when it is one of the release's programs.
inline constexpr std::string_view kReleaseFiles = ".tidewick-files";

// The record of leftovers replaced while it is changed is written beside it first.
inline constexpr std::string_view kLeftoversDraft = ".tidewick-leftovers.new";

// The names in the Launcher's folder that are its installs' own, never a
// release's: the installer's record, the journal, the record of leftovers,
// and their drafts.
inline constexpr std::string_view kOwnNames[] = {kInstallRecord, kInstallJournal, kJournalDraft,
                                                 kLeftovers, kLeftoversDraft};
bool is_own_name(std::string_view name);

// The installer's record of the folder that will hold `paths`.
std::string install_record(const std::set<std::string>& paths);

// Whether `dir` (not a symbolic link) holds the installer's record, nothing
// that the record does not list (but for the leftovers that its record names)
// and everything that it lists.
bool is_installer_folder(const std::filesystem::path& dir);

// The paths a folder's list of release files names; empty when it has none.
std::set<std::string> listed_release_files(const std::filesystem::path& dir);

// Where an install's scratch folder is: inside the Launcher's folder, or
// beside it for a whole-folder swap.
std::filesystem::path scratch_path(const std::filesystem::path& dir, const InstallJournal& journal);

// A scratch folder's name, made up before the journal names it; the folder
// itself is made only after the journal is on disk.
std::string new_scratch_name(InstallKind kind, const std::filesystem::path& dir);

// The scratch folders that the folder's record names as left by earlier
// installs; none when it has no record (a damaged one is logged and dropped).
std::vector<Leftover> read_leftovers(const std::filesystem::path& dir);

// A clean-up that failed: logged, and named in the folder's record so that a
// later start or install tries again. An error when not even that is written.
Status note_leftover(platform::InstallSystem& system, const std::filesystem::path& dir,
                     Leftover leftover, const std::string& why);

// Tries again to remove what earlier installs left, as their record names
// it; what still cannot be removed stays named, and is logged.
void remove_leftovers(platform::InstallSystem& system, const std::filesystem::path& dir);

}  // namespace tidewick::update
