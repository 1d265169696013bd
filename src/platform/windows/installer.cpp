// The installer hand-off on Windows: releases are executable installers
// ("nsis"), or Windows Installer packages, downloaded into a file of their own
// in the temporary folder. Before it is checked, the file is opened again for
// reading only, sharing neither writes nor renames, and that handle stays open
// until the installer has started from it: the file that runs is the file
// that was checked. The installer is started in passive mode with the
// request to start the Launcher again, and the Launcher ends.
#include "platform/installer.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "config/app_config.h"
#include "config/build_settings.h"
#include "platform/windows/command_line.h"
#include "platform/windows/installer_command.h"
#include "platform/windows/text.h"
#include "update/installer_kind.h"

namespace tidewick::platform {
namespace {

constexpr wchar_t kCopyPrefix[] = L"tidewick-setup-";

std::wstring temporary_folder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  return std::wstring(folder, n > MAX_PATH ? 0 : n);
}

// Installer files left by earlier updates go once they no longer run.
void remove_earlier_installers(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + kCopyPrefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    ::DeleteFileW((folder + found.cFileName).c_str());  // fails while it runs or is open
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Starts the installer with a progress window only, asked to replace
// `install_dir` and to start the Launcher when done.
Status start_installer(update::InstallerKind kind, const std::wstring& installer,
                       const std::wstring& install_dir) {
  wchar_t system[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return Error{"the system folder is unknown"};
  InstallerCommand command =
      installer_command(kind, installer, install_dir, std::wstring(system, n));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Nothing of this process's is inherited, and the installer does not run
  // in the folder it replaces.
  if (!::CreateProcessW(command.program.c_str(), command.command_line.data(), nullptr, nullptr,
                        FALSE, CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        temporary_folder().c_str(), &startup, &info)) {
    return Error{"the installer cannot be started: " + os_error_text(::GetLastError()) +
                 "; nothing was installed"};
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return ok_status();
}

class InstallerFile final : public DownloadedPackage {
 public:
  InstallerFile(std::wstring path, HANDLE writer) : path_(std::move(path)), file_(writer) {}
  ~InstallerFile() override {
    unmap();
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    if (!handed_over_) ::DeleteFileW(path_.c_str());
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

  // The first call ends the download: what is checked from here on is what runs.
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

  Status install(const std::string& install_dir) override {
    if (!sealed_) return Error{"the release was not checked; nothing was installed"};
    auto bytes = contents();
    if (!bytes) return Error{bytes.error()};
    if (kind_ == update::InstallerKind::kUnknown) {
      return Error{
          "the release is neither an executable installer nor a Windows Installer "
          "package; nothing was installed"};
    }
    // Started while this object still holds the file against writes.
    Status started = start_installer(kind_, path_, widen(install_dir));
    handed_over_ = started.ok();
    return started;
  }

 private:
  // Replaces the download's handle by one that reads only and shares only
  // reading: from now on nobody writes, renames or deletes the file, and the
  // installer can still be started from it. The file gets the extension of
  // what it is, which msiexec and the shell go by.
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
    file_ = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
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

  std::wstring path_;
  HANDLE file_;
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

Result<std::unique_ptr<DownloadedPackage>> create_package_file(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  const std::wstring dir = widen(folder) + L"\\";
  remove_earlier_installers(dir);
  std::random_device random;
  const std::wstring path = dir + kCopyPrefix + std::to_wstring(random()) + L"-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  // Nobody else opens it while it downloads; until the installer has started
  // from it, this object deletes it when it goes.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{"cannot create a file in " + folder + ": " + os_error_text(::GetLastError())};
  }
  return std::unique_ptr<DownloadedPackage>(std::make_unique<InstallerFile>(path, file));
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
