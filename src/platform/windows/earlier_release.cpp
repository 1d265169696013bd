/*
 * Copies a release aside, puts it back, and resumes that work when it was cut short.
 * keep_earlier_release fills the kept folder with the files, a list of them and, for the
 * registered install, the version its entry names. put_back works through that list: it clears
 * each named target and copies in those marked as kept. take_back and finish_interrupted_take_back
 * both run it under the journal in the install folder, the second with the folder and version read
 * from the journal. All state is on disk, so one process can keep a release and another restore
 * it.
 */
#include "platform/windows/earlier_release.h"

#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/windows/registered_install.h"
#include "platform/windows/text.h"

namespace tidewick::platform {
namespace {

// These names begin with a backslash because they are appended to a folder path as they stand.
// kAside goes under the install folder, the others under the kept folder; the dot in kAside makes
// release_files pass over it.
constexpr wchar_t kKeptFiles[] = L"\\files";
constexpr wchar_t kKeptList[] = L"\\list";
constexpr wchar_t kAside[] = L"\\.replaced-taken-back";
// The version that the Settings → Apps entry named, when the folder is the
// install that entry names.
constexpr wchar_t kKeptEntryVersion[] = L"\\entry-version";

struct KeptFile {
  bool kept;          // false: the earlier release had no such file
  std::wstring name;  // relative to the install folder
};

bool exists(const std::wstring& path) {
  // Folders count as well, and a path whose attributes cannot be read counts as absent.
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes `text` to `path` so that it is whole on disk before it bears its
// name: a file beside it, flushed, then renamed over it.
Status write_durably(const std::wstring& path, const std::string& text) {
  const std::wstring fresh = path + L".new";
  const HANDLE file = ::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{"cannot write " + narrow(fresh) + ": " + os_error_text(::GetLastError())};
  }
  DWORD written = 0;
  // A write that stores fewer bytes than asked counts as a failure, so a partial file is not
  // renamed into place.
  const bool whole =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && ::FlushFileBuffers(file);
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!whole || !::MoveFileExW(fresh.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error saved before CloseHandle belongs to the write or flush; when those succeeded, the
    // rename failed and its own error is still current.
    const DWORD failure = whole ? ::GetLastError() : error;
    ::DeleteFileW(fresh.c_str());
    return Error{"cannot write " + narrow(path) + ": " + os_error_text(failure)};
  }
  return ok_status();
}

// Gives nothing when the file cannot be opened, but an empty string for an empty file; callers use
// the difference to tell a missing file from one without content.
std::optional<std::string> read_text(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    text.append(buffer, read);
  }
  ::CloseHandle(file);
  return text;
}

// The files under `folder` (names relative to it), folders first, links
// left out; at the top, the installers' own names (".…") are left out.
void release_files(const std::wstring& folder, const std::wstring& relative,
                   std::vector<std::wstring>& folders, std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW found{};
  const std::wstring base = relative.empty() ? folder : folder + L"\\" + relative;
  const HANDLE search = ::FindFirstFileW((base + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // This also passes over the journal and the set-aside folder, so the sweep in put_back does
    // not remove the journal it runs under.
    if (relative.empty() && name.starts_with(L".")) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Added before its contents are visited, so a parent comes before its subfolders: "a", then
      // "a\b". keep_earlier_release creates the folders in this order, and CreateDirectoryW makes
      // one level at a time.
      folders.push_back(path);
      release_files(folder, path, folders, files);
    } else {
      files.push_back(path);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Parses lines made of a flag, a space and a name: "1 tidewick.exe" gives kept = true and the name
// "tidewick.exe". One malformed line rejects the whole list, so put_back does not act on part of
// it.
Result<std::vector<KeptFile>> read_list(const std::wstring& kept_dir) {
  const auto text = read_text(kept_dir + kKeptList);
  if (!text) return Error{"the earlier release was not kept whole (" + narrow(kept_dir) + ")"};
  std::vector<KeptFile> list;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // The shortest valid line has three characters, such as the marker "0 *".
    if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') {
      return Error{"the list of the kept release is damaged (" + narrow(kept_dir) + ")"};
    }
    list.push_back({line[0] == '1', widen(line.substr(2))});
  }
  return list;
}

// Removes `path`, or, while it runs or is open, moves it aside.
bool remove_or_set_aside(const std::wstring& path, const std::wstring& aside, int& counter) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The attributes are reset first because DeleteFileW refuses a read-only file. Windows does not
  // delete the file of a running program but usually lets it be renamed within its volume, which
  // is why the aside folder lies inside the install folder.
  if (::DeleteFileW(path.c_str())) return true;
  ::CreateDirectoryW(aside.c_str(), nullptr);
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  // The number keeps files of the same name from different folders apart: with counter at 42,
  // "bin\a.dll" becomes "42-a.dll" and the next file gets 43.
  const std::wstring moved = aside + L"\\" + std::to_wstring(counter++) + L"-" + name;
  return ::MoveFileExW(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// For "a\b\c.txt" this creates "a" and then "a\b"; a bare file name creates nothing. Results are
// ignored because a folder may already exist, and a real failure shows when the file is copied.
void create_parents(const std::wstring& install_dir, const std::wstring& relative) {
  for (std::size_t slash = relative.find(L'\\'); slash != std::wstring::npos;
       slash = relative.find(L'\\', slash + 1)) {
    ::CreateDirectoryW((install_dir + L"\\" + relative.substr(0, slash)).c_str(), nullptr);
  }
}

// Gives nothing when the value is missing, is not a string or does not fit: 256 characters with
// the terminator, so at most 255 of text.
std::optional<std::wstring> entry_version() {
  wchar_t value[256] = {};
  DWORD size = sizeof(value);
  if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

// Puts every kept file back and removes what the earlier release did not
// have, and gives the Settings → Apps entry the earlier version again. Doing
// it again is harmless.
Status put_back(const std::wstring& install_dir, const std::wstring& kept_dir) {
  // The list is read and checked in full before the first file is touched, so a missing or damaged
  // one leaves the install as it is.
  auto list = read_list(kept_dir);
  if (!list) return Error{list.error()};
  const std::wstring aside = install_dir + kAside;
  // Starting from the clock, between 0 and 99999, makes a clash unlikely with files that an
  // earlier run set aside and that may still be in use.
  int counter = static_cast<int>(::GetTickCount() % 100000);
  std::string failures;
  // Failures are collected instead of ending the work, so one stuck file does not keep the rest
  // from being put back. The joined text becomes the returned error.
  const auto failed = [&](const std::wstring& path, const std::string& what) {
    failures += (failures.empty() ? "" : ", ") + narrow(path) + " (" + what + ")";
  };
  std::set<std::wstring> listed;
  bool whole_folder = false;  // the kept release is the folder's every file
  for (const KeptFile& file : *list) {
    // Windows allows no "*" in a file name, so this marker cannot be mistaken for a real file.
    if (file.name == L"*") {
      whole_folder = true;
      continue;
    }
    listed.insert(file.name);
    const std::wstring target = install_dir + L"\\" + file.name;
    // The target is cleared even when a kept copy will replace it, since CopyFileW cannot
    // overwrite the file of a running program. For a name marked "0", clearing it is the whole
    // job.
    if (exists(target) && !remove_or_set_aside(target, aside, counter)) {
      failed(target, "the new file cannot be removed");
      continue;
    }
    if (!file.kept) continue;
    create_parents(install_dir, file.name);
    if (!::CopyFileW((kept_dir + kKeptFiles + L"\\" + file.name).c_str(), target.c_str(), FALSE)) {
      failed(target, "cannot be put back: " + os_error_text(::GetLastError()));
    }
  }
  if (whole_folder) {
    std::vector<std::wstring> folders, files;
    release_files(install_dir, L"", folders, files);
    for (const auto& name : files) {
      // A file found now but not listed came after the release was kept. Listed names were dealt
      // with above and must be spared here, or the files just copied back would go again.
      if (listed.contains(name)) continue;
      const std::wstring target = install_dir + L"\\" + name;
      if (!remove_or_set_aside(target, aside, counter)) {
        failed(target, "the new file cannot be removed");
      }
    }
  }
  remove_tree(aside);  // what still runs stays, for the next install to remove
  if (const auto version = read_text(kept_dir + kKeptEntryVersion);
      version && is_registered_install(install_dir)) {
    // The byte count passed below includes the terminating null: a value of 5 characters is stored
    // as 6 * 2 = 12 bytes.
    const std::wstring value = widen(*version);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  // Both callers delete the journal only on success, so this error is what leaves it for another
  // attempt.
  if (!failures.empty()) return Error{"not every earlier file could be put back: " + failures};
  return ok_status();
}

// Expects two lines, "kept " with the folder and "version " with the version. The offsets 5 and 8
// skip those prefixes: "version 2.1" gives "2.1". A missing file, line or prefix gives nothing.
std::optional<std::pair<std::wstring, std::string>> read_journal(const std::wstring& journal) {
  const auto text = read_text(journal);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string kept, version;
  if (!std::getline(lines, kept) || !kept.starts_with("kept ") || !std::getline(lines, version) ||
      !version.starts_with("version ")) {
    return std::nullopt;
  }
  return std::pair{widen(kept.substr(5)), version.substr(8)};
}

}  // namespace

Status keep_earlier_release(const std::wstring& install_dir, update::InstallerKind kind,
                            const std::wstring& kept_dir) {
  // Removes kept_dir with all it holds on any failure, including a failure to create it; hence the
  // rule that the caller names a folder that does not exist yet.
  const auto failure = [&](const std::string& what) -> Status {
    remove_tree(kept_dir);
    return Error{"cannot keep the release installed now: " + what};
  };
  const std::wstring files_dir = kept_dir + kKeptFiles;
  if (!::CreateDirectoryW(kept_dir.c_str(), nullptr) ||
      !::CreateDirectoryW(files_dir.c_str(), nullptr)) {
    return failure("cannot create " + narrow(files_dir) + ": " + os_error_text(::GetLastError()));
  }
  std::vector<std::wstring> folders, files;
  std::string list;
  if (kind == update::InstallerKind::kExecutable) {
    for (const wchar_t* name : kInstallerFiles) {
      const DWORD attributes = ::GetFileAttributesW((install_dir + L"\\" + name).c_str());
      const bool present =
          attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
      if (present) files.push_back(name);
      // An absent file is listed too. If "tidewick.ico" is missing now, "0 tidewick.ico" tells
      // put_back to remove the one a newer installer may have added.
      list += std::string(present ? "1 " : "0 ") + narrow(name) + "\n";
    }
  } else {
    release_files(install_dir, L"", folders, files);
    for (const auto& name : files) list += "1 " + narrow(name) + "\n";
    // The names a package will add are not known yet, so this marker has put_back sweep out the
    // files that are not listed.
    list += "0 *\n";
  }
  for (const auto& folder : folders) {
    if (!::CreateDirectoryW((files_dir + L"\\" + folder).c_str(), nullptr)) {
      return failure("cannot create a folder in " + narrow(files_dir) + ": " +
                     os_error_text(::GetLastError()));
    }
  }
  for (const auto& name : files) {
    if (!::CopyFileW((install_dir + L"\\" + name).c_str(), (files_dir + L"\\" + name).c_str(),
                     TRUE)) {
      return failure("cannot copy " + narrow(install_dir + L"\\" + name) + ": " +
                     os_error_text(::GetLastError()));
    }
  }
  // The executable installer writes the new version into the install's
  // Settings → Apps entry.
  if (const auto version = entry_version();
      version && kind == update::InstallerKind::kExecutable && is_registered_install(install_dir)) {
    // The presence of this file is what tells put_back to restore the entry, so it is written only
    // when the installer is about to change the entry of this very folder.
    if (Status written = write_durably(kept_dir + kKeptEntryVersion, narrow(*version)); !written) {
      return failure(written.error());
    }
  }
  if (Status written = write_durably(kept_dir + kKeptList, list); !written) {
    return failure(written.error());
  }
  return ok_status();
}

Status take_back(const std::wstring& install_dir, const std::wstring& kept_dir,
                 const std::string& version) {
  const std::wstring journal = install_dir + L"\\" + kTakeBackJournal;
  if (Status written =
          write_durably(journal, "kept " + narrow(kept_dir) + "\nversion " + version + "\n");
      !written) {
    return Error{"cannot begin to put the earlier release back: " + written.error()};
  }
  // After a failure kept_dir must stay where it is: the journal names it, and the next attempt
  // copies from it again.
  if (Status back = put_back(install_dir, kept_dir); !back) return back;
  ::DeleteFileW(journal.c_str());
  // On success kept_dir is left in place for the caller, unlike in finish_interrupted_take_back,
  // which removes it.
  return ok_status();
}

bool finish_interrupted_take_back(const std::wstring& install_dir) {
  const std::wstring journal = install_dir + L"\\" + kTakeBackJournal;
  if (!exists(journal)) {
    // What a take-back set aside while it still ran goes once it has ended.
    if (exists(install_dir + kAside)) remove_tree(install_dir + kAside);
    return false;
  }
  const auto entry = read_journal(journal);
  if (!entry) {
    // Written whole before anything changed: a damaged one changed nothing.
    log::error("update", "the journal " + narrow(journal) + " is damaged; it is removed");
    ::DeleteFileW(journal.c_str());
    return false;
  }
  const auto& [kept_dir, version] = *entry;
  log::info("update", "putting back the release that " + version +
                          " replaced, which was cut short, in " + narrow(install_dir));
  if (Status back = put_back(install_dir, kept_dir); !back) {
    log::error("update", "cannot finish putting back the release that " + version +
                             " replaced: " + back.error() + "; the next start tries again");
    // The result is false here although files may have changed; the journal and the kept folder
    // both remain, as a further attempt needs the two together.
    return false;
  }
  ::DeleteFileW(journal.c_str());
  // Removed only after the journal. In the other order, a stop between the two steps would leave a
  // journal that names a release no longer there.
  remove_tree(kept_dir);
  log::info("update",
            "the release that " + version + " replaced is back in " + narrow(install_dir));
  return true;
}

// Works depth first, because RemoveDirectoryW takes only empty folders. Failures are passed over:
// a file in use stays, and so do the folders above it, while the rest goes. The search handle is
// closed before the folder is removed, since an open one would hold it. A folder that does not
// exist is left at that.
void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      // A link to a folder carries both attributes; descending into it would delete files outside
      // this tree.
      if (directory && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(path);
      } else if (directory) {
        ::RemoveDirectoryW(path.c_str());  // the link alone
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace tidewick::platform
