// The log file on Linux: created with mode 0600 in a folder of mode 0700,
// appended to with O_APPEND, and rotated while holding an flock on the log's
// folder, which every Launcher writing there takes around its append too.
#include "ports/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/file_log.h"

namespace tidewick::platform {
namespace {

std::string os_text(int error) { return std::string(std::strerror(error)); }

// Makes `folder` and any missing folder above it, each for the user alone.
Status make_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? ok_status()
                                 : Status(Error{folder.string() + " is not a folder"});
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (Status parent = make_folder(folder.parent_path()); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{folder.string() + ": " + os_text(errno)};
  }
  return ok_status();
}

// Holds an exclusive flock on a folder for as long as it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uintmax_t rotate_at)
    : path_(std::move(path)), rotate_at_(rotate_at) {}

Status LogFile::append(std::string_view line) {
  const std::filesystem::path folder = path_.parent_path();
  if (Status made = make_folder(folder); !made) return made;
  const FolderLock lock(folder);

  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uintmax_t>(info.st_size) + line.size() > rotate_at_) {
    for (int generation = kLogKeptFiles; generation > 1; --generation) {
      ::rename(diagnostics::rotated_log_path(path_, generation - 1).c_str(),
               diagnostics::rotated_log_path(path_, generation).c_str());
    }
    ::rename(path_.c_str(), diagnostics::rotated_log_path(path_, 1).c_str());
  }

  const int fd =
      ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error{path_.string() + ": " + os_text(errno)};
  // One write for the whole line: appends of other Launchers land before or
  // after it, never inside.
  ssize_t written = -1;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (written < 0) return Error{path_.string() + ": " + os_text(error)};
  if (static_cast<std::size_t>(written) != line.size()) {
    return Error{path_.string() + ": the line was written in part"};
  }
  return ok_status();
}

Result<std::filesystem::path> default_log_path() {
  // The base directory specification ignores a relative XDG_STATE_HOME.
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return Error{"neither XDG_STATE_HOME nor HOME is set"};
    base = std::filesystem::path(home) / ".local" / "state";
  }
  return base / "tidewick" / "launcher.log";
}

}  // namespace tidewick::platform
