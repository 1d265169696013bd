// Whether a Launcher runs from the install that Windows knows of (the folder
// its uninstall entry names) or from a copy elsewhere. An update of a copy
// must update that copy alone and leave the registered install's entry as it
// is.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <optional>
#include <string>

namespace tidewick::platform {

// The per-user uninstall entry that the installer writes
// (installer/windows/tidewick.nsi), under HKEY_CURRENT_USER.
inline constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tidewick";

// The folder named by InstallLocation under `root`\`key`; nothing when the
// entry or the value is missing or empty.
std::optional<std::wstring> registered_install_folder(HKEY root, const std::wstring& key);

// Whether `a` and `b` name the same folder: the same file system object when
// both can be opened, else the same full path, letter case aside.
bool same_folder(const std::wstring& a, const std::wstring& b);

// Whether `install_dir` is the install that HKEY_CURRENT_USER's uninstall
// entry `key` names. False when there is no entry: a Launcher that was never
// installed is a copy too.
bool is_registered_install(const std::wstring& install_dir,
                           const std::wstring& key = kUninstallKey);

}  // namespace tidewick::platform
