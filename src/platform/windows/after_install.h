// The waiter that follows a Windows Installer package: msiexec does not start
// the Launcher when it is done (a package may ignore LAUNCH=1, and nothing
// starts the old Launcher again when an install fails), so the Launcher hands
// the job to a copy of its own program outside the install folder, which
// outlives it. msiexec is started suspended and handed to the copy with the
// Launcher's: the copy lets it run only once no program runs from the install
// folder any more (the Launcher that handed over, its Engine, any other
// Launcher there), or after a bounded wait that the log tells of, so that no
// file the package replaces is in use. It then waits for msiexec to end and
// starts the Launcher in the install folder: the new version when the package
// installed, or the old one again when it did not (msiexec puts the old files
// back).
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"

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
// `install_dir`) to let `installer` run, wait for it and then start the
// Launcher in `install_dir`. The waiter inherits those two handles, with the
// rights to wait, read the exit code and resume, and nothing else. The
// caller keeps its own handles, may end as soon as this returns, and must not
// resume the installer.
Status start_after_install_waiter(const std::wstring& waiter, const SuspendedInstaller& installer,
                                  const std::wstring& install_dir);

// The waiter itself, given the program's whole argument vector
// (program, kAfterInstallSwitch, installer process and thread handles,
// install folder). Returns the process's exit status: 0 when the Launcher
// was started again.
int run_after_install_waiter(const std::vector<std::wstring>& argv);

}  // namespace tidewick::platform
