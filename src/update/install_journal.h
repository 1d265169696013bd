// The journal of an install in progress: what a Linux update writes into the
// Launcher's folder before it changes anything, so that an install cut short
// at any instant (a kill, a power cut, a log-out) is finished or taken back by
// the next start or the next install. This is its format and what it
// decides; the install's procedure (update/install_procedure.h) does the
// file system calls.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tidewick::update {

// The journal's name in the Launcher's folder.
inline constexpr std::string_view kInstallJournal = ".tidewick-journal";

enum class InstallKind {
  kSwap,   // a new folder beside the Launcher's, exchanged with it in one rename
  kFiles,  // the release's files, each put in place with one rename
};

enum class InstallStage {
  kUnpacking,  // the release is being unpacked into the scratch folder; nothing placed
  kPlacing,    // files are being put in place; every replaced file is kept
  kPlaced,     // everything is in place (and its release started): only the clean-up is left
  kTrial,      // everything is in place and the earlier release kept, until the new one
               // has started; cut short with nobody watching, it is taken back
};

// One path the install puts in place, relative to the Launcher's folder.
struct JournalEntry {
  enum Action {
    kMakeFolder,  // a folder the release has and the Launcher's folder had not
    kAdd,         // a file (or link) where there was none
    kReplace,     // a file put over the old one, which is kept at `kept`
    kRemove,      // a file or folder of the earlier release that the new one lacks, moved
                  // whole to `kept` (an installer's folder only)
  } action = kAdd;
  std::string path;
  // kReplace and kRemove: where the old file is kept, relative to the scratch
  // folder
  std::string kept;
  bool operator==(const JournalEntry&) const = default;
};

struct InstallJournal {
  InstallKind kind = InstallKind::kFiles;
  InstallStage stage = InstallStage::kUnpacking;
  std::string release;  // the release package's digest, for the log
  // The scratch folder's name: inside the Launcher's folder (kFiles), or
  // beside it (kSwap). Everything in it belongs to the install.
  std::string scratch;
  std::vector<JournalEntry> entries;  // in the order they are placed
  bool operator==(const InstallJournal&) const = default;
};

// The scratch folder's name for the Launcher's folder `folder_name`, with the
// six characters that mkdtemp replaces ("XXXXXX").
std::string scratch_pattern(InstallKind kind, std::string_view folder_name);

// Whether `name` is a scratch folder's name of that kind (a pattern's
// "XXXXXX" replaced by letters and digits).
bool is_scratch_name(InstallKind kind, std::string_view folder_name, std::string_view name);

// The journal as written to disk. Names with a tab or a line break cannot be
// journaled: an error.
Result<std::string> format_journal(const InstallJournal& journal);

// Reads a journal written for the Launcher's folder `folder_name`. Anything
// that is not such a journal (another heading, a path that leaves the folder,
// a scratch folder of another name) is an error, and nothing is done with it.
Result<InstallJournal> parse_journal(std::string_view text, std::string_view folder_name);

// The scratch folders of installs that are over but could not all be
// removed (a file system error): the Launcher's folder's record of them, in
// it, which each later start and install tries again. Only a folder that it
// names is removed, and it names only scratch folders of this folder.
inline constexpr std::string_view kLeftovers = ".tidewick-leftovers";

struct Leftover {
  InstallKind kind = InstallKind::kFiles;  // where it is: inside the folder, or beside it
  std::string name;
  bool operator==(const Leftover&) const = default;
};

std::string format_leftovers(const std::vector<Leftover>& leftovers);

// Reads the record written for the Launcher's folder `folder_name`; a line
// that names anything but one of its scratch folders makes it an error.
Result<std::vector<Leftover>> parse_leftovers(std::string_view text, std::string_view folder_name);

// What an update of an installer's folder moves away: each path the folder
// holds (`held`, relative, a folder before what it holds) that the new
// release does not (`placed`), only the topmost, as a folder goes with all it
// holds. What is under a first name in `not_release` (the install's own
// files, its scratch folder, leftovers of earlier installs) is neither.
std::vector<std::string> paths_gone(const std::vector<std::string>& held,
                                    const std::set<std::string>& placed,
                                    const std::set<std::string>& not_release);

// How an unfinished install ends: forward only once everything is in place
// and the release has proven itself (kPlaced); before that, and for a release
// on trial that nobody watches any more, it is taken back.
enum class Recovery { kForward, kBack };
Recovery recovery_for(const InstallJournal& journal);

// What taking back one entry takes, from what is found on disk: whether the
// entry's new file is still in the scratch folder (not yet placed), whether
// its path is there in the Launcher's folder, and whether the kept old file
// is there. Entries are taken back last first. A removed file or folder goes
// back from where it is kept once it has left its path.
enum class UndoStep {
  kNothing,        // never placed, or already taken back
  kRemovePlaced,   // an added file: removed
  kRestoreKept,    // a replaced file: the kept one renamed back over it
  kRemoveIfEmpty,  // a folder the install made: removed unless something else is in it
};
UndoStep undo_step(const JournalEntry& entry, bool new_still_unpacked, bool path_present,
                   bool kept_present);

}  // namespace tidewick::update
