/*
 * Pairs the program with a command line that repeats it as the first argument, since a Windows
 * program expects its own name there. Any kind other than kExecutable falls through to msiexec,
 * where install_dir and target play no part.
 */
#include "platform/windows/installer_command.h"

#include <vector>

#include "platform/windows/command_line.h"

namespace tidewick::platform {

InstallerCommand installer_command(update::InstallerKind kind, const std::wstring& installer,
                                   const std::wstring& install_dir, const std::wstring& system_dir,
                                   InstallTarget target) {
  if (kind == update::InstallerKind::kExecutable) {
    std::vector<std::wstring> argv{installer, L"/PASSIVE"};
    if (target == InstallTarget::kCopy) argv.emplace_back(kNoRegisterSwitch);
    // "/D=" takes the rest of the line as the folder, unquoted, and comes last.
    return {installer, quote_command_line(argv) + L" /D=" + install_dir};
  }
  const std::wstring msiexec = system_dir + L"\\msiexec.exe";
  return {msiexec, quote_command_line({msiexec, L"/i", installer, L"/passive", L"/norestart"})};
}

}  // namespace tidewick::platform
