// The installer hand-off on Windows: releases are executable installers
// ("nsis"), or Windows Installer packages, downloaded into a temporary file
// that the system deletes when it is closed. A verified installer is copied
// to the temporary folder, started in passive mode with the request to start
// the Launcher again, and the Launcher ends.
#include "platform/installer.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "config/app_config.h"
#include "platform/executable_dir.h"
#include "platform/windows/command_line.h"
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

// The verified bytes, copied where the installer can run while this
// process's own file stays locked. A copy left by an earlier update that is
// no longer running goes first.
Result<std::wstring> write_runnable_copy(std::string_view bytes, const wchar_t* extension) {
  const std::wstring folder = temporary_folder();
  if (folder.empty()) return Error{"the temporary folder is unknown"};
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + kCopyPrefix + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      ::DeleteFileW((folder + found.cFileName).c_str());  // fails while it runs
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  std::random_device random;
  const std::wstring path = folder + kCopyPrefix + std::to_wstring(random()) + extension;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{"cannot store the installer in " + narrow(folder) + ": " +
                 os_error_text(::GetLastError())};
  }
  bool written = true;
  DWORD error = 0;
  while (written && !bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    written = ::WriteFile(file, bytes.data(), chunk, &n, nullptr) && n > 0;
    if (!written) error = ::GetLastError();
    bytes.remove_prefix(n);
  }
  ::CloseHandle(file);
  if (!written) {
    ::DeleteFileW(path.c_str());
    return Error{"cannot store the installer: " + os_error_text(error)};
  }
  return path;
}

// An executable installer gets our installer's switches: a progress window
// only, the install folder to replace, and the Launcher started when done. A
// Windows Installer package goes through msiexec, in its passive mode.
Status start_installer(update::InstallerKind kind, const std::wstring& installer,
                       const std::wstring& install_dir) {
  std::wstring program = installer;
  std::wstring command_line;
  if (kind == update::InstallerKind::kExecutable) {
    // "/D=" takes the rest of the line as the folder, unquoted, and comes last.
    command_line = quote_command_line({installer, L"/PASSIVE", L"/LAUNCH"}) + L" /D=" + install_dir;
  } else {
    wchar_t system[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return Error{"the system folder is unknown"};
    program = std::wstring(system, n) + L"\\msiexec.exe";
    command_line = quote_command_line({program, L"/i", installer, L"/passive"});
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Nothing of this process's is inherited, and the installer does not run
  // in the folder it replaces.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        temporary_folder().c_str(), &startup, &info)) {
    return Error{"the installer cannot be started: " + os_error_text(::GetLastError()) +
                 "; nothing was installed"};
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return ok_status();
}

// The installer writes the kind of package it is into the install folder; a
// copy of the Launcher that no installer put there names none.
std::string installed_package_kind() {
  auto folder = executable_dir();
  if (!folder) return {};
  std::ifstream file(std::filesystem::path(widen(*folder + "\\installer-kind")), std::ios::binary);
  std::string kind((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!kind.empty() && (kind.back() == '\n' || kind.back() == '\r' || kind.back() == ' ')) {
    kind.pop_back();
  }
  const bool plain =
      !kind.empty() && kind.size() <= 16 &&
      kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
  return plain ? kind : std::string();
}

class InstallerFile final : public DownloadedPackage {
 public:
  explicit InstallerFile(HANDLE file) : file_(file) {}
  ~InstallerFile() override {
    unmap();
    ::CloseHandle(file_);  // deletes the file
  }
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  Status append(std::string_view bytes) override {
    unmap();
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

  Result<std::string_view> contents() override {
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
    auto bytes = contents();
    if (!bytes) return Error{bytes.error()};
    const update::InstallerKind kind = update::recognise_installer(*bytes);
    if (kind == update::InstallerKind::kUnknown) {
      return Error{
          "the release is neither an executable installer nor a Windows Installer "
          "package; nothing was installed"};
    }
    auto copy =
        write_runnable_copy(*bytes, kind == update::InstallerKind::kExecutable ? L".exe" : L".msi");
    if (!copy) return Error{copy.error()};
    Status started = start_installer(kind, *copy, widen(install_dir));
    if (!started) ::DeleteFileW(copy->c_str());
    return started;
  }

 private:
  void unmap() {
    if (view_) ::UnmapViewOfFile(view_);
    if (mapping_) ::CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
  }

  HANDLE file_;
  std::size_t size_ = 0;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace

std::string package_folder(const std::string&) {
  std::wstring folder = temporary_folder();
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return narrow(folder);
}

PackageFormat package_format() {
  static const std::string kind = installed_package_kind();
  return {"windows", kind, true};
}

Result<std::unique_ptr<DownloadedPackage>> create_package_file(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::string name =
      folder + "\\.tidewick-download-" + std::to_string(random()) + "-" + std::to_string(counter++);
  // Deleted by the system when the last handle closes, whatever happens.
  const HANDLE file = ::CreateFileW(
      widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{"cannot create a file in " + folder + ": " + os_error_text(::GetLastError())};
  }
  return std::unique_ptr<DownloadedPackage>(std::make_unique<InstallerFile>(file));
}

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
