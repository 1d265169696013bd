// The installer hand-off on Windows: releases are executable installers
// ("nsis"), or Windows Installer packages. Each download gets a fresh folder
// of its own in the temporary folder, which admits the user alone (the system
// may read it) and whose entries inherit that.
//
// What is guaranteed about the file that runs: from the first byte to the
// start of the installer, no other account can write, rename or delete the
// file, and from its check on, not even the user's own programs can: the
// Launcher holds it open for reading only, sharing neither writes nor renames,
// until the installer process has started. Past that point the installer
// reads the file again by its path (the executable installer reads its
// payload after the Launcher has let go of the file, and msiexec opens the
// package by name), so the file that runs is the file that was checked unless
// a program of the same user replaced it in between; such a program could as
// well replace the installed Launcher itself.
//
// Either kind of installer is started suspended and followed by a waiter
// (after_install.h), a copy of the Launcher's program in the download's
// folder: it keeps the release installed now, lets the installer run (a
// Windows Installer package once the install folder's programs have ended),
// and starts the Launcher when the installer has ended: the new release on
// trial, taken back when it does not start, or the earlier one again when
// the install failed. The Launcher then ends.
#include "ports/installer.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "config/app_config.h"
#include "config/build_settings.h"
#include "platform/windows/after_install.h"
#include "platform/windows/command_line.h"
#include "platform/windows/current_user_only.h"
#include "platform/windows/earlier_release.h"
#include "platform/windows/installer_command.h"
#include "platform/windows/installer_programs.h"
#include "platform/windows/registered_install.h"
#include "platform/windows/text.h"
#include "update/installer_kind.h"

namespace tidewick::platform {
namespace {

constexpr wchar_t kFolderPrefix[] = L"tidewick-setup-";
constexpr wchar_t kPackageName[] = L"tidewick-setup";
constexpr wchar_t kWaiterName[] = L"tidewick-after-install.exe";

std::wstring temporary_folder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  return std::wstring(folder, n > MAX_PATH ? 0 : n);
}

// Removes `folder` and what it holds (a release kept by its waiter too), as
// far as nothing holds them.
void remove_folder_of_files(const std::wstring& folder) { remove_tree(folder); }

// What earlier updates left goes once it no longer runs: their folders, and
// the bare installer files of versions that kept no folder.
void remove_earlier_installers(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + kFolderPrefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring path = folder + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder whose waiter still runs (its program cannot be deleted)
      // stays whole: the release it keeps may yet be put back.
      const std::wstring waiter = path + L"\\" + kWaiterName;
      if (::DeleteFileW(waiter.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        remove_folder_of_files(path);  // a folder in use stays
      }
    } else {
      ::DeleteFileW(path.c_str());  // fails while it runs or is open
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Opens `path` for reading only, sharing nothing but reading: nobody writes,
// renames or deletes it while the handle is open, and it can still be run.
HANDLE hold(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `command` from `folder`, inheriting nothing; `suspended` keeps its
// first thread from running until the caller resumes it.
Result<PROCESS_INFORMATION> start_process(InstallerCommand command, const std::wstring& folder,
                                          bool suspended) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  const DWORD flags =
      CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | (suspended ? CREATE_SUSPENDED : 0);
  if (!::CreateProcessW(command.program.c_str(), command.command_line.data(), nullptr, nullptr,
                        FALSE, flags, nullptr, folder.c_str(), &startup, &info)) {
    return Error{"the installer cannot be started: " + os_error_text(::GetLastError()) +
                 "; nothing was installed"};
  }
  return info;
}

class InstallerFile final : public DownloadedPackage {
 public:
  InstallerFile(std::wstring folder, HANDLE folder_handle, std::wstring path, HANDLE writer,
                InstallerPrograms programs)
      : folder_(std::move(folder)),
        folder_handle_(folder_handle),
        path_(std::move(path)),
        file_(writer),
        programs_(std::move(programs)) {}
  ~InstallerFile() override {
    unmap();
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    ::CloseHandle(folder_handle_);
    if (!handed_over_) remove_folder_of_files(folder_);
  }
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  Status append(std::string_view bytes) override {
    if (sealed_) return Error{"cannot store the release: it is already being checked"};
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!::WriteFile(file_, bytes.data(), chunk, &written, nullptr) || written == 0) {
        return Error{"cannot store the release: " + os_error_text(::GetLastError())};
      }
      bytes.remove_prefix(written);
      size_ += written;
    }
    return ok_status();
  }

  // The first call ends the download: what is checked from here on is held
  // until the installer has started.
  Result<std::string_view> contents() override {
    if (!sealed_) {
      if (Status sealed = seal(); !sealed) return Error{sealed.error()};
    }
    if (size_ == 0) return std::string_view();
    if (!view_) {
      mapping_ = ::CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
      if (mapping_) view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
      if (!view_) {
        const DWORD error = ::GetLastError();
        unmap();
        return Error{"cannot read the downloaded release: " + os_error_text(error)};
      }
    }
    return std::string_view(static_cast<const char*>(view_), size_);
  }

  Status install(const std::string& install_dir, const std::string& version) override {
    if (!sealed_) return Error{"the release was not checked; nothing was installed"};
    auto bytes = contents();
    if (!bytes) return Error{bytes.error()};
    if (kind_ == update::InstallerKind::kUnknown) {
      return Error{
          "the release is neither an executable installer nor a Windows Installer "
          "package; nothing was installed"};
    }
    const std::wstring dir = widen(install_dir);
    // A copy of the Launcher elsewhere is updated alone.
    const InstallTarget target = is_registered_install(dir, programs_.uninstall_key)
                                     ? InstallTarget::kRegisteredInstall
                                     : InstallTarget::kCopy;
    // Windows Installer keeps one install of a product per user, wherever
    // that install is: an upgrade package replaces it, and the package has
    // no folder of its own to be told (nothing in the package's own
    // definition here names one that every package honours). Run for a copy,
    // it would update the registered install, or install one, and leave the
    // copy as it was, to be offered the same update again; so a copy is not
    // updated by a package at all.
    if (kind_ == update::InstallerKind::kWindowsInstaller && target == InstallTarget::kCopy) {
      return Error{"this copy of the Launcher in " + install_dir +
                   " is not the install Windows knows of, and a Windows Installer package "
                   "updates only that install; nothing was installed"};
    }
    const InstallerCommand command =
        installer_command(kind_, path_, dir, programs_.system_dir, target);
    // Started while this object still holds the file against writes.
    Status started = start_followed_installer(command, dir, version);
    handed_over_ = started.ok();
    return started;
  }

 private:
  // The installer, followed by the waiter, which is ready before the
  // installer runs: an install is never left without a Launcher after it.
  Status start_followed_installer(const InstallerCommand& command, const std::wstring& dir,
                                  const std::string& version) {
    const std::wstring waiter = folder_ + L"\\" + kWaiterName;
    if (!::CopyFileW(programs_.waiter.c_str(), waiter.c_str(), TRUE)) {
      return Error{"cannot prepare the restart after the install: " +
                   os_error_text(::GetLastError()) + "; nothing was installed"};
    }
    const HANDLE held = hold(waiter);
    if (held == INVALID_HANDLE_VALUE) {
      return Error{"cannot prepare the restart after the install: " +
                   os_error_text(::GetLastError()) + "; nothing was installed"};
    }
    auto info = start_process(command, folder_, true);
    if (!info) {
      ::CloseHandle(held);
      return Error{info.error()};
    }
    // The waiter lets it run.
    Status waiting =
        start_after_install_waiter(waiter, {info->hProcess, info->hThread}, kind_, version, dir);
    ::CloseHandle(held);
    if (!waiting) ::TerminateProcess(info->hProcess, ERROR_INSTALL_USEREXIT);
    ::CloseHandle(info->hThread);
    ::CloseHandle(info->hProcess);
    if (!waiting) return Error{waiting.error() + "; nothing was installed"};
    return ok_status();
  }

  // Replaces the download's handle by one that reads only and shares only
  // reading (hold): from now on nobody writes, renames or deletes the file,
  // and the installer can still be started from it. The file gets the
  // extension of what it is, which msiexec and the shell go by.
  Status seal() {
    sealed_ = true;
    std::string head(std::min<std::size_t>(size_, 4096), '\0');
    DWORD read = 0;
    OVERLAPPED start{};
    if (!head.empty() &&
        (!::ReadFile(file_, head.data(), static_cast<DWORD>(head.size()), &read, &start) ||
         read != head.size())) {
      return Error{"cannot read the downloaded release: " + os_error_text(::GetLastError())};
    }
    kind_ = update::recognise_installer(head);
    ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;

    if (kind_ != update::InstallerKind::kUnknown) {
      const std::wstring named =
          path_ + (kind_ == update::InstallerKind::kExecutable ? L".exe" : L".msi");
      if (!::MoveFileExW(path_.c_str(), named.c_str(), 0)) {
        return Error{"cannot name the downloaded release: " + os_error_text(::GetLastError())};
      }
      path_ = named;
    }
    file_ = hold(path_);
    if (file_ == INVALID_HANDLE_VALUE) {
      return Error{"cannot hold the downloaded release for checking: " +
                   os_error_text(::GetLastError())};
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_, &size) || static_cast<std::uint64_t>(size.QuadPart) != size_) {
      return Error{"the downloaded release changed before it was checked"};
    }
    return ok_status();
  }

  void unmap() {
    if (view_) ::UnmapViewOfFile(view_);
    if (mapping_) ::CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
  }

  std::wstring folder_;
  HANDLE folder_handle_;
  std::wstring path_;
  HANDLE file_;
  InstallerPrograms programs_;
  std::uint64_t size_ = 0;
  bool sealed_ = false;
  bool handed_over_ = false;
  update::InstallerKind kind_ = update::InstallerKind::kUnknown;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace

std::string package_folder(const std::string&) {
  std::wstring folder = temporary_folder();
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return narrow(folder);
}

PackageFormat package_format() { return {"windows", build::kPackageKind, true}; }

Result<InstallerPrograms> installer_programs() {
  wchar_t system[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return Error{"the system folder is unknown"};
  std::wstring self(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return Error{"the Launcher's own file is unknown"};
  self.resize(length);
  return InstallerPrograms{std::wstring(system, n), std::move(self)};
}

Result<std::unique_ptr<DownloadedPackage>> create_package_file(const std::string& folder) {
  auto programs = installer_programs();
  if (!programs) return Error{programs.error()};
  return create_package_file(folder, std::move(*programs));
}

Result<std::unique_ptr<DownloadedPackage>> create_package_file(const std::string& folder,
                                                               InstallerPrograms programs) {
  static std::atomic<unsigned> counter{0};
  const std::wstring parent = widen(folder) + L"\\";
  remove_earlier_installers(parent);
  auto security = CurrentUserOnly::make_for_folder();
  if (!security) return Error{"cannot create a folder in " + folder + ": " + security.error()};
  std::random_device random;
  const std::wstring own = parent + kFolderPrefix + std::to_wstring(random()) + L"-" +
                           std::to_wstring(::GetCurrentProcessId()) + L"-" +
                           std::to_wstring(counter++);
  if (!::CreateDirectoryW(own.c_str(), security->attributes())) {
    return Error{"cannot create a folder in " + folder + ": " + os_error_text(::GetLastError())};
  }
  // Held so that no clean-up removes the folder while it is in use.
  const HANDLE held = ::CreateFileW(own.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::RemoveDirectoryW(own.c_str());
    return Error{"cannot create a folder in " + folder + ": " + os_error_text(error)};
  }
  const std::wstring path = own + L"\\" + kPackageName;
  // Nobody else opens it while it downloads; until the installer has started
  // from it, this object deletes it and its folder when it goes.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(held);
    ::RemoveDirectoryW(own.c_str());
    return Error{"cannot create a file in " + folder + ": " + os_error_text(error)};
  }
  return std::unique_ptr<DownloadedPackage>(
      std::make_unique<InstallerFile>(own, held, path, file, std::move(programs)));
}

// The installer replaces the Launcher in a process of its own.
bool install_running() { return false; }
bool wait_for_installs(std::chrono::milliseconds) { return true; }

Status start_launcher(const std::string& install_dir) {
  const std::wstring dir = widen(install_dir);
  const std::wstring program = dir + L"\\" + widen(config::kLauncherProgram) + L".exe";
  std::wstring command_line = quote_command_line({program});
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Nothing of this process's is inherited: the new copy owns itself.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, dir.c_str(),
                        &startup, &info)) {
    return Error{"cannot start " + narrow(program) + ": " + os_error_text(::GetLastError())};
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return ok_status();
}

}  // namespace tidewick::platform
