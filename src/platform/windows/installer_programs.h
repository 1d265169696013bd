// The programs the Windows installer hand-off starts besides the installer
// file itself: msiexec for a Windows Installer package, and the waiter that
// follows it; and where it reads which install Windows knows of. The Launcher
// uses the system's and its own; tests put stand-ins in their place.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/windows/registered_install.h"
#include "ports/installer.h"

namespace tidewick::platform {

struct InstallerPrograms {
  std::wstring system_dir;  // the folder of msiexec.exe
  std::wstring waiter;      // the program copied to follow a package: the Launcher's own
  // The uninstall entry under HKEY_CURRENT_USER that names the registered
  // install's folder.
  std::wstring uninstall_key = kUninstallKey;
};

// The system folder and the running program.
Result<InstallerPrograms> installer_programs();

// create_package_file (installer.h) with the given programs.
Result<std::unique_ptr<DownloadedPackage>> create_package_file(const std::string& folder,
                                                               InstallerPrograms programs);

}  // namespace tidewick::platform
