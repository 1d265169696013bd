#include "platform/linux/start_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/log.h"
#include "platform/linux/archive_install.h"
#include "platform/linux/posix_process.h"
#include "update/install_journal.h"

namespace tidewick::platform {
namespace {

// A file as the system knows it, whatever its name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The running executable: where it was started from, and the file itself
// (an open of /proc/self/exe reaches the running image, whatever has been
// renamed onto its path since).
struct RunningImage {
  std::string path;
  FileIdentity file;
};

Result<RunningImage> running_image() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return Error{"cannot locate the running executable: " + os_error_text(errno)};
  }
  path.resize(static_cast<std::size_t>(n));
  Fd image(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  struct stat st {};
  if (image.get() < 0 || ::fstat(image.get(), &st) != 0) {
    return Error{"cannot read the running executable: " + os_error_text(errno)};
  }
  return RunningImage{std::move(path), identity_of(st)};
}

}  // namespace

Status recover_install_at_start(const std::string& install_dir, char** argv, char** envp) {
  struct stat st {};
  const std::string journal = install_dir + "/" + std::string(update::kInstallJournal);
  if (::lstat(journal.c_str(), &st) != 0 && errno == ENOENT) return ok_status();
  // Taken before the recovery can rename anything onto the path.
  const auto image = running_image();
  auto recovered = recover_install(install_dir);
  if (!image) {
    log::error("update", image.error());
    return recovered;
  }
  if (::stat(image->path.c_str(), &st) != 0 || identity_of(st) == image->file) return recovered;
  // Logged here: the start after this one may not say it.
  if (!recovered) log::error("update", recovered.error());
  log::info("update", "the recovery replaced the running Launcher's own file; starting " +
                          image->path + " again");
  std::fflush(nullptr);
  ::execve(image->path.c_str(), argv, envp);
  log::error("update", "cannot start " + image->path + " again: " + os_error_text(errno) +
                           "; going on with the release that was started");
  return ok_status();
}

}  // namespace tidewick::platform
