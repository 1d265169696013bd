// The log file on Windows: created with an access list that admits the
// current user alone, opened for appending only (FILE_APPEND_DATA: each write
// lands whole at the end), and rotated while holding a mutex of the session
// that every Launcher takes around its append too.
#include "ports/log_file.h"

// windows.h first: the other Windows headers rely on it.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "diagnostics/file_log.h"
#include "platform/windows/current_user_only.h"
#include "platform/windows/text.h"

namespace tidewick::platform {
namespace {

std::string text_of(const std::filesystem::path& path) { return narrow(path.native()); }

// Makes `folder` and any missing folder above it.
Status make_folder(const std::filesystem::path& folder) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? ok_status()
               : Status(Error{text_of(folder) + " is not a folder"});
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (Status parent = make_folder(folder.parent_path()); !parent) return parent;
  }
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Error{text_of(folder) + ": " + os_error_text(::GetLastError())};
  }
  return ok_status();
}

// Holds the session's log mutex for as long as it lives. A Launcher that
// ended while holding it leaves it abandoned, which the next one takes over.
class LogMutex {
 public:
  LogMutex() {
    static HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Local\\tidewick-launcher-log");
    if (!mutex) return;
    const DWORD waited = ::WaitForSingleObject(mutex, 10000);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) held_ = mutex;
  }
  ~LogMutex() {
    if (held_) ::ReleaseMutex(held_);
  }
  LogMutex(const LogMutex&) = delete;
  LogMutex& operator=(const LogMutex&) = delete;

 private:
  HANDLE held_ = nullptr;
};

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uintmax_t rotate_at)
    : path_(std::move(path)), rotate_at_(rotate_at) {}

Status LogFile::append(std::string_view line) {
  if (Status made = make_folder(path_.parent_path()); !made) return made;
  const LogMutex lock;

  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (::GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::uintmax_t size =
        (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > 0 && size + line.size() > rotate_at_) {
      for (int generation = kLogKeptFiles; generation > 1; --generation) {
        ::MoveFileExW(diagnostics::rotated_log_path(path_, generation - 1).c_str(),
                      diagnostics::rotated_log_path(path_, generation).c_str(),
                      MOVEFILE_REPLACE_EXISTING);
      }
      ::MoveFileExW(path_.c_str(), diagnostics::rotated_log_path(path_, 1).c_str(),
                    MOVEFILE_REPLACE_EXISTING);
    }
  }

  auto security = CurrentUserOnly::make();
  if (!security) return Error{security.error()};
  // Others may read it, and rename it in a rotation, while it is open.
  const HANDLE file = ::CreateFileW(
      path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      security->attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{text_of(path_) + ": " + os_error_text(::GetLastError())};
  }
  DWORD written = 0;
  const BOOL wrote =
      ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!wrote) return Error{text_of(path_) + ": " + os_error_text(error)};
  if (written != line.size()) return Error{text_of(path_) + ": the line was written in part"};
  return ok_status();
}

Result<std::filesystem::path> default_log_path() {
  PWSTR base = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  if (FAILED(found)) {
    return Error{"the local application data folder is unknown: " +
                 os_error_text(static_cast<DWORD>(found))};
  }
  std::filesystem::path folder(base);
  ::CoTaskMemFree(base);
  return folder / L"tidewick" / L"logs" / L"launcher.log";
}

}  // namespace tidewick::platform
