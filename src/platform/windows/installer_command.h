// How an update's installer is started: the program and the command line. An
// executable installer gets our installer's switches; a Windows Installer
// package goes through msiexec. Either way it runs with a progress window
// only and is asked to start the Launcher again when it is done.
#pragma once

#include <string>

#include "update/installer_kind.h"

namespace tidewick::platform {

// The request to start the Launcher again, as a Windows Installer property.
// A package published for the Launcher starts it at the end when this is 1.
inline constexpr wchar_t kMsiLaunchProperty[] = L"LAUNCH";

struct InstallerCommand {
  std::wstring program;  // absolute path
  std::wstring command_line;
};

// `installer` is the installer file of kind `kind` (not kUnknown),
// `install_dir` the folder it replaces, `system_dir` the system folder
// (msiexec's home).
InstallerCommand installer_command(update::InstallerKind kind, const std::wstring& installer,
                                   const std::wstring& install_dir, const std::wstring& system_dir);

}  // namespace tidewick::platform
