// The waiter that follows an update's installer, of either kind. The
// Launcher ends as soon as it has handed over, and the new release may not
// even start, so a copy of the Launcher's program outside the install folder
// follows the install and outlives the Launcher. The installer is started
// suspended and handed to the copy, which:
//  - for a Windows Installer package, lets it run only once no program runs
//    from the install folder any more (the Launcher that handed over, its
//    Engine, any other Launcher there), or after a bounded wait that the log
//    tells of, so that no file the package replaces is in use;
//  - keeps the release installed now (earlier_release.h), and lets the
//    installer run only once it is kept;
//  - when the installer failed, starts the Launcher there again (the
//    installer put the earlier files back);
//  - when it installed, starts the new Launcher on trial (release_watch.h):
//    once it has started, the kept release goes; when it does not start, it
//    and all it started are ended, the earlier release is put back whole,
//    the failure goes into the diagnostic log with what was seen, the new
//    version is refused from then on (update/refused_versions.h), and the
//    earlier Launcher starts.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"
#include "update/installer_kind.h"

namespace tidewick::platform {

// The switch that makes the Launcher's program the waiter (first argument).
inline constexpr wchar_t kAfterInstallSwitch[] = L"--after-install";

// How long the waiter waits for the programs of the install folder to end
// before it lets the installer run anyway (Windows Installer then replaces
// files in use at the next restart of the computer, which it is told not to
// make itself).
inline constexpr std::chrono::seconds kFolderFreeWait{60};

// The installer as the Launcher started it: suspended, its first thread not
// yet run.
struct SuspendedInstaller {
  HANDLE process;
  HANDLE thread;
};

// Starts `waiter` (absolute path of a copy of the Launcher's program, outside
// `install_dir`, in a folder of the update's own) to follow `installer`, of
// `kind`, which installs `version` into `install_dir`. The waiter inherits
// those two handles, with the rights to wait, read the exit code, end and
// resume, and nothing else. The caller keeps its own handles, may end as
// soon as this returns, and must not resume the installer.
Status start_after_install_waiter(const std::wstring& waiter, const SuspendedInstaller& installer,
                                  update::InstallerKind kind, const std::string& version,
                                  const std::wstring& install_dir);

// The waiter itself, given the program's whole argument vector
// (program, kAfterInstallSwitch, installer process and thread handles,
// "nsis" or "msi", version, install folder). Returns the process's exit
// status: 0 when the new release runs, 1 when the earlier one was started
// again, 2 when the arguments are not a waiter's.
int run_after_install_waiter(const std::vector<std::wstring>& argv);

}  // namespace tidewick::platform
