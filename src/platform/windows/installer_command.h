// How an update's installer is started: the program and the command line. An
// executable installer gets our installer's switches; a Windows Installer
// package goes through msiexec. Either way it runs with a progress window
// only, and neither is asked to start the Launcher again: the waiter that
// follows it does (after_install.h), so that the new release starts on trial.
// msiexec is also told never to restart the computer itself (a file still in
// use is replaced at the next restart the user makes).
#pragma once

#include <string>

#include "update/installer_kind.h"

namespace tidewick::platform {

// Asks our installer to install into its /D= folder without registering that
// folder: the uninstall entry and the Start-menu entry stay as they are.
inline constexpr wchar_t kNoRegisterSwitch[] = L"/NOREGISTER";

// What the update replaces: the install that Windows knows of, or a copy of
// the Launcher elsewhere, which is updated alone.
enum class InstallTarget { kRegisteredInstall, kCopy };

struct InstallerCommand {
  std::wstring program;  // absolute path
  std::wstring command_line;
};

// `installer` is the installer file of kind `kind` (not kUnknown),
// `install_dir` the folder it replaces, `system_dir` the system folder
// (msiexec's home).
InstallerCommand installer_command(update::InstallerKind kind, const std::wstring& installer,
                                   const std::wstring& install_dir, const std::wstring& system_dir,
                                   InstallTarget target);

}  // namespace tidewick::platform
