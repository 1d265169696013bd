// The installer hand-off on Linux: the release is a gzip-compressed tar
// archive of the whole install folder, downloaded into an unnamed temporary
// file and put in place by archive_install.h (a folder the installer made is
// swapped whole, any other has the release's own files replaced); the new
// version is then started as a process of its own.
#include "ports/installer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/app_config.h"
#include "config/build_settings.h"
#include "platform/linux/archive_install.h"
#include "platform/linux/detached_process.h"
#include "platform/linux/release_watcher.h"

namespace tidewick::platform {
namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The release this process installed last, on trial until its first start
// has been watched.
struct InstalledTrial {
  std::mutex mutex;
  std::string install_dir;
  std::string version;
};
InstalledTrial& installed_trial() {
  static InstalledTrial trial;
  return trial;
}

void remember_trial(const std::string& install_dir, const std::string& version) {
  auto& trial = installed_trial();
  std::lock_guard lock(trial.mutex);
  trial.install_dir = install_dir;
  trial.version = version;
}

// Whether this process runs the Launcher's program, the only one that can
// be the watcher: its image's name, wherever the file is now.
bool runs_the_launchers_program() {
  std::error_code ec;
  std::string image = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (image.ends_with(kDeleted)) image.resize(image.size() - kDeleted.size());
  return !ec && image == config::kLauncherProgram;
}

class ArchiveFile final : public DownloadedPackage {
 public:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  ~ArchiveFile() override {
    unmap();
    ::close(fd_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  Status append(std::string_view bytes) override {
    unmap();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error{os_error("cannot store the release")};
      bytes.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::size_t>(n);
    }
    return ok_status();
  }

  // Mapped rather than read, so memory holds only what the kernel pages in.
  Result<std::string_view> contents() override {
    if (size_ == 0) return std::string_view();
    if (!mapped_) {
      void* at = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
      if (at == MAP_FAILED) return Error{os_error("cannot read the downloaded release")};
      ::madvise(at, size_, MADV_SEQUENTIAL);
      mapped_ = at;
    }
    return std::string_view(static_cast<const char*>(mapped_), size_);
  }

  Status install(const std::string& install_dir, const std::string& version) override {
    unmap();
    Status installed = install_archive(fd_, install_dir);
    // On trial: the restart hands it to a watcher of this release.
    if (installed) remember_trial(install_dir, version);
    return installed;
  }

 private:
  void unmap() {
    if (mapped_) ::munmap(mapped_, size_);
    mapped_ = nullptr;
  }

  int fd_;
  std::size_t size_ = 0;
  void* mapped_ = nullptr;
};

}  // namespace

PackageFormat package_format() { return {"linux", build::kPackageKind}; }

std::string package_folder(const std::string& install_dir) {
  auto dir = std::filesystem::absolute(install_dir).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  // A folder the user put the Launcher in may sit in one they cannot write
  // (a folder of theirs under /opt); only the folder itself is written then.
  const auto parent = dir.parent_path();
  return ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? parent.string()
                                                                             : dir.string();
}

Result<std::unique_ptr<DownloadedPackage>> create_package_file(const std::string& folder) {
  std::string name = folder + "/.tidewick-download-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Error{os_error("cannot create a file in " + folder)};
  // Unnamed from the start: whatever happens next, no file is left behind.
  ::unlink(name.c_str());
  return std::unique_ptr<DownloadedPackage>(std::make_unique<ArchiveFile>(fd));
}

Status start_launcher(const std::string& install_dir) {
  // After an install the new release's first start is watched by a process
  // of this one, which holds the folder until it has decided.
  std::string version;
  {
    auto& trial = installed_trial();
    std::lock_guard lock(trial.mutex);
    if (trial.install_dir == install_dir) version = trial.version;
  }
  if (const int lock = trial_lock_fd(install_dir); lock >= 0) {
    if (!version.empty() && runs_the_launchers_program()) {
      return start_release_watcher(install_dir, version, lock);
    }
    // Only the Launcher's own program can be the watcher (a tool or a test
    // that installed would start itself again): the release is kept
    // unwatched, as before trials.
    if (auto ended = end_trial(install_dir, TrialOutcome::kStarted); !ended) return ended;
  }
  const std::string program = install_dir + "/" + std::string(config::kLauncherProgram);
  return start_detached(program, {}, install_dir);
}

}  // namespace tidewick::platform
