// The Linux install step: a release archive unpacked safely and checked, then
// put in place. A folder that the installer made, and that holds just what it
// recorded, is swapped whole with one rename; any other folder (an
// unpacked archive in the user's Downloads, programs copied into ~/bin, a
// build tree) gets only the release's own files replaced, one rename each,
// and everything else in it is left as it was. The procedure is portable
// (update/install_procedure.h); this is Linux's side of it: libarchive's
// unpack, the flock folder lock, renameat2 and the syncs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ports/installer.h"  // install_running, wait_for_installs
#include "update/install_folder.h"

struct archive_entry;

namespace tidewick::platform {

// The installer's record in a folder it made: a first line naming it, then
// every path the install holds, relative, one a line. Only a folder with this
// record is ever swapped whole. installer/linux/setup.sh writes the same.
inline constexpr std::string_view kInstallRecord = update::kInstallRecord;
inline constexpr std::string_view kInstallRecordHeading = update::kInstallRecordHeading;

// Whether `dir` (not a symbolic link) holds the installer's record, nothing
// that the record does not list (but for what earlier updates could not
// remove, as the folder's record of leftovers names it), and everything that
// it lists.
bool is_installer_folder(const std::string& dir);

// The files of a release in a folder that is not the installer's, one
// relative path a line: shipped in each release archive (the release tool
// writes it), and written anew by each update there with what it put in
// place. A file of a release's name that is already in such a folder is
// replaced only when this list names it, or when it is the Launcher or the
// Engine; any other is the user's and stays.
inline constexpr std::string_view kReleaseFiles = update::kReleaseFiles;

// Unpacks the gzip-compressed tar archive read from `archive_fd` (from its
// start) into the existing folder `target_dir`. The entries are read first,
// without writing: nothing is written when any entry is absolute, contains
// "..", is a device, pipe or socket, or is a link that does not resolve to
// the release's own files and folders (update/release_admission.h), nor when
// the release needs more space than the cap or the disk's free space. A full
// disk while unpacking says so and how much is needed. The modes are the
// archive's, but for set-user-id and set-group-id bits, which are dropped,
// and the owner's: every folder gets u+rwx and every file u+rw, so that what
// is installed can always be replaced and removed by the next update.
Status extract_archive(int archive_fd, const std::string& target_dir);

// Rewrites the entry's names to their plain relative form and refuses what
// must not be unpacked: absolute names, "..", links that lead outside the
// folder, devices, pipes and sockets. False for the archive's own root
// folder entry, which is skipped.
Result<bool> admit_entry(archive_entry* entry);

// Installs the release archive read from `package_fd` (an open file, any
// position) into `install_dir` (symbolic links resolved), once it is checked
// to hold the Launcher and the Engine. An installer's folder (see
// is_installer_folder) whose parent can be written is unpacked anew beside
// itself and exchanged with it in one rename; where the file system cannot
// exchange two folders, or the parent cannot be written, its files are
// replaced one by one as below, what the earlier release holds and this one
// lacks is removed, and its record is written anew: either way it holds the
// new release and its record alone. Any other folder
// is unpacked into a scratch folder inside it, and each file of the release
// that is absent, or is the release's own (see kReleaseFiles), takes its place
// with one rename onto it; nothing else in the folder is touched, and a file
// or folder in the way of a release path stops the install before anything
// changes.
//
// Before the first change the install writes a journal into the folder (the
// release, every path it will place, where each replaced or removed file is
// kept); the Launcher's path holds a whole Launcher at every instant. On
// failure the install folder is left as it was and nothing new is left in or
// beside it (but for what a failed clean-up leaves, named for a later start
// to remove, as the failure says); cut short (the process killed, the power
// gone), the next install or start from that folder takes it back
// (recover_install).
//
// On success the release is on trial: everything of it is in place, and the
// earlier release is kept (the earlier folder beside the swapped one; the
// replaced and removed files in the scratch folder), with the journal saying
// so, until end_trial says whether the new release started. This process
// keeps the folder's lock held for the trial (trial_lock_fd). A trial that
// nobody holds the lock for any more is taken back by the next start or
// install, and so is one that this process holds when it installs again.
//
// One install at a time in a folder, across processes: a second one fails at
// once with a text that says another Launcher is installing (a trial holds
// the folder as an install does).
Status install_archive(int package_fd, const std::string& install_dir);

// The descriptor of the folder lock that a successful install in this process
// keeps held for its trial in `install_dir` (canonical or not); -1 when this
// process holds no trial there. The watcher inherits it, which keeps the lock
// held after this process ends.
int trial_lock_fd(const std::string& install_dir);

enum class TrialOutcome { kStarted, kFailed };

// Ends the trial of the release in `install_dir`. The caller holds the folder's
// lock (this process's slot, or a descriptor inherited from it).
// kStarted: the kept earlier release is removed (a removal that fails is logged
// and tried again later, as any clean-up). kFailed: the earlier release is put
// back whole (a swap is exchanged back in one rename; files are taken back
// last first) and everything of the new one is removed. Journaled: cut short
// at any instant, the next start or install takes the trial back. Releases this
// process's slot for the folder, if it holds one.
Status end_trial(const std::string& install_dir, TrialOutcome outcome);

// Finishes or takes back an install in `install_dir` that was cut short, so
// that the folder holds one release, whole, and nothing of the install is
// left: forward only once a trial's end says its release started, back
// otherwise (a trial whose lock nobody holds included). What an earlier install could not remove,
// and named in the folder's record of leftovers (update/install_journal.h), is tried again; a
// removal that fails again is logged and blocks nothing. With neither journal nor record in the
// folder it costs two stats. Called at every start of the Launcher; an install that is running
// right now, or a trial whose lock is held (in any process), is left to itself.
Status recover_install(const std::string& install_dir);

#if TIDEWICK_INSTALL_SEAMS
// Test builds only: where a test ends an install at a chosen step (in a
// forked child) or makes a step fail.
struct InstallSeams {
  // Called before each step that changes the disk, with its name; false fails
  // the step as the system would (EIO).
  std::function<bool(std::string_view step)> at_step;
  // As on a file system that cannot exchange two folders in one rename.
  bool refuse_exchange = false;
};
InstallSeams& install_seams();
#endif

}  // namespace tidewick::platform
