// The installer hand-off on Windows: releases are executable installers
// ("nsis"), downloaded into a temporary file that the system deletes when it
// is closed.
#include "platform/installer.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <atomic>
#include <random>

#include "config/app_config.h"
#include "platform/windows/command_line.h"
#include "platform/windows/text.h"

namespace tidewick::platform {
namespace {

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

  Status install(const std::string&) override {
    return Error{"this build cannot install releases yet"};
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

PackageFormat package_format() { return {"windows", "nsis"}; }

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
