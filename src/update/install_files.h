// An install file by file: into a folder that holds other things too (an
// unpacked archive in the user's Downloads, programs copied into ~/bin), or
// an installer's folder that cannot be swapped whole. Each file of the
// release that is absent, or is the release's own, takes its path's place
// with one rename, every step journaled first; nothing else is touched. Runs
// on the installing thread with the folder's lock held.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "ports/install_system.h"
#include "update/install_journal.h"
#include "update/install_steps.h"

namespace tidewick::update {

// What a file-by-file install of the release unpacked at `fresh` into
// `target` puts in place, in order: the folders first, then the list of
// release files (or, in an installer's folder, the installer's record),
// naming every file before any is placed, then the files; in an installer's
// folder, last, what the earlier release holds and this one lacks, each moved
// whole into the scratch folder `scratch_name`. Writes that list into
// `fresh`. An error, before anything changes, when something of the user's is
// in the way of a release path (a folder where the release has a file, or
// the other way round).
Result<std::vector<JournalEntry>> plan_files(platform::InstallSystem& system,
                                             const std::filesystem::path& fresh,
                                             const std::filesystem::path& target,
                                             const std::string& scratch_name, bool installers,
                                             const std::vector<std::string>& programs);

// Keeps the file at `from` as `to`: a second name for it where the file
// system has them, else a copy.
Status keep_file(platform::InstallSystem& system, const std::filesystem::path& from,
                 const std::filesystem::path& to);

// Puts one journaled entry in place with one rename (or one new folder), and
// the folder's new name on disk; a kRemove entry is moved whole to where it is
// kept. `fresh` is the release unpacked in the scratch folder.
Status place(platform::InstallSystem& system, const std::filesystem::path& fresh,
             const std::filesystem::path& target, const JournalEntry& entry);

// Installs the release, unpacked by the system, into `target` file by file;
// `installers` when it is an installer's folder. On success the release is on
// trial, what it replaced and removed kept in its scratch folder; on failure
// what was placed is taken back, and the error says what that leaves.
Status install_files(platform::InstallSystem& system, const std::filesystem::path& target,
                     bool installers, const ReleaseToInstall& release);

}  // namespace tidewick::update
