// The waiter that follows a Windows Installer package: msiexec does not start
// the Launcher when it is done (a package may ignore LAUNCH=1, and nothing
// starts the old Launcher again when an install fails), so the Launcher hands
// the job to a copy of its own program outside the install folder, which
// outlives it. The copy waits for msiexec to end and then starts the Launcher
// in the install folder: the new version when the package installed, or the
// old one again when it did not (msiexec puts the old files back).
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace tidewick::platform {

// The switch that makes the Launcher's program the waiter (first argument).
inline constexpr wchar_t kAfterInstallSwitch[] = L"--after-install";

// Starts `waiter` (absolute path of a copy of the Launcher's program, outside
// `install_dir`) to wait for the process `installer` and then start the
// Launcher in `install_dir`. The waiter inherits that one process handle and
// nothing else. The caller may end as soon as this returns.
Status start_after_install_waiter(const std::wstring& waiter, HANDLE installer,
                                  const std::wstring& install_dir);

// The waiter itself, given the program's whole argument vector
// (program, kAfterInstallSwitch, installer handle, install folder). Returns
// the process's exit status: 0 when the Launcher was started again.
int run_after_install_waiter(const std::vector<std::wstring>& argv);

}  // namespace tidewick::platform
