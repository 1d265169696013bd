// What a downloaded Windows release is, told by its first bytes and never by
// its name: an executable installer (a PE image) or a Windows Installer
// package (an OLE compound file). Anything else is not installed.
#pragma once

#include <string_view>

namespace tidewick::update {

enum class InstallerKind { kExecutable, kWindowsInstaller, kUnknown };

InstallerKind recognise_installer(std::string_view bytes);

}  // namespace tidewick::update
