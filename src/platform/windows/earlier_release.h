// The earlier release, kept until the new one has shown that it starts, and
// put back when it does not.
//
// How it is kept: the waiter (after_install.h) copies the install folder's
// release files into a folder of its own (its download's folder, which only
// the user may change) before it lets the installer run; neither installer
// kind keeps the earlier files once it has finished. The files are those the
// executable installer installs (its list, as in installer/windows), or, for
// a Windows Installer package, which installs only into the install Windows
// knows of, every file of the folder and its folders but the installers' own
// (names starting with "."). The list of what was kept, and of the names the
// earlier release did not have, is written last: a kept release without it
// is incomplete and never put back. For the install Windows knows of, the
// version its Settings → Apps entry names is kept too (the executable
// installer writes the new one there).
//
// How it is put back: a journal in the install folder (.take-back) names the
// kept folder and the version taken back, and is on disk before the first
// file changes. Each file of the new release goes (or, while it still runs,
// moves aside into .replaced-taken-back, which the next install removes),
// and the kept one is copied in; what the earlier release did not have goes.
// Putting back again is harmless, so a take-back cut short (a kill, a power
// cut) is finished by the next start of the Launcher there
// (finish_interrupted_take_back), which then starts again from its path.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <string>

#include "common/result.h"
#include "update/installer_kind.h"

namespace tidewick::platform {

// The files the executable installer installs, in a folder's root.
inline constexpr const wchar_t* kInstallerFiles[] = {L"tidewick.exe", L"tidewick-desk.exe",
                                                     L"WebView2Loader.dll", L"tidewick.ico",
                                                     L"uninstall.exe"};

// The journal of a take-back, in the install folder.
inline constexpr wchar_t kTakeBackJournal[] = L".take-back";

// Copies the release in `install_dir` that `kind`'s installer is about to
// replace into `kept_dir` (which must not exist yet). On failure nothing
// is kept and the caller must not install.
Status keep_earlier_release(const std::wstring& install_dir, update::InstallerKind kind,
                            const std::wstring& kept_dir);

// Puts the release kept in `kept_dir` back whole into `install_dir`,
// journaled; the journal goes once every file is back. `version` is the
// release taken back, for the journal and the log. On failure the journal
// stays, for the next start to finish.
Status take_back(const std::wstring& install_dir, const std::wstring& kept_dir,
                 const std::string& version);

// At the start of the Launcher in `install_dir`: finishes a take-back that
// was cut short. True when one was (the Launcher's own file may have
// changed, and it must start again from its path).
bool finish_interrupted_take_back(const std::wstring& install_dir);

// Removes `folder` and all it holds, as far as nothing holds them. Links
// are removed, never followed.
void remove_tree(const std::wstring& folder);

}  // namespace tidewick::platform
