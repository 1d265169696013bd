// The Linux install step: the install's procedure (update/install_procedure.h)
// run with what Linux does for it. The folder lock is flock on a descriptor
// of the folder itself, two folders are exchanged with renameat2, and what is
// written reaches the disk by fsync and syncfs; the release is unpacked by
// archive_unpack.cpp. Keeps the locks of this process's trials, and counts
// the installs running, which a quit waits for.
#include "platform/linux/archive_install.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "config/app_config.h"
#include "platform/linux/archive_unpack.h"
#include "platform/linux/posix_process.h"
#include "ports/install_system.h"
#include "update/install_folder.h"
#include "update/install_procedure.h"
#include "update/install_steps.h"

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;

using update::last_error;

// The install's exclusive hold on the Launcher's folder, shared by every
// process: an open descriptor of the folder itself with flock on it. Nothing
// is written for it, and it goes with the descriptor, however the process ends.
class FlockHold final : public FolderHold {
 public:
  explicit FlockHold(Fd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // Whether it is the lock of the folder at `dir` now.
  bool is_at(const fs::path& dir) const {
    struct stat held {};
    struct stat now {};
    return fd() >= 0 && ::fstat(fd(), &held) == 0 && ::stat(dir.c_str(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
  }

 private:
  Fd fd_;
};

// The folder lock's descriptor and whether it is the lock of the folder at
// `dir` now; -1 for no lock.
int lock_fd_at(const FolderLock& lock, const fs::path& dir) {
  const auto* hold = dynamic_cast<const FlockHold*>(lock.get());
  return hold && hold->is_at(dir) ? hold->fd() : -1;
}

std::string busy_error(const fs::path& dir) {
  return std::string(kFolderBusy) + dir.string() + "; try again when it has finished";
}

// The folder at `dir` locked, or an error when another install holds it.
Result<FolderLock> lock_folder(const fs::path& dir) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Error{os_error("cannot open the Launcher's folder " + dir.string())};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Error{busy_error(dir)};
      return Error{os_error("cannot lock the Launcher's folder " + dir.string())};
    }
    // A whole-folder swap may have put another folder at this path since it
    // was opened: the lock must be on the one there now.
    FolderLock lock = std::make_unique<FlockHold>(std::move(fd));
    if (lock_fd_at(lock, dir) >= 0) return lock;
  }
  return Error{busy_error(dir)};
}

bool is_busy(const std::string& error) { return error.find(kFolderBusy) == 0; }

// What Linux does for an install of the release read from `package_fd` (-1
// where nothing is unpacked).
class LinuxInstall final : public InstallSystem {
 public:
  explicit LinuxInstall(int package_fd = -1) : package_fd_(package_fd) {}

  bool may_take(std::string_view step) override {
#if TIDEWICK_INSTALL_SEAMS
    if (const auto& at_step = install_seams().at_step) return at_step(step);
#else
    (void)step;
#endif
    return true;
  }

  std::error_code exchange(const fs::path& a, const fs::path& b) override {
#if TIDEWICK_INSTALL_SEAMS
    if (install_seams().refuse_exchange) {
      return std::make_error_code(std::errc::operation_not_supported);
    }
#endif
    errno = 0;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
      return last_error();
    }
    return {};
  }

  std::error_code sync(const fs::path& dir, bool whole_file_system) override {
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    if ((whole_file_system ? ::syncfs(fd.get()) : ::fsync(fd.get())) != 0) return last_error();
    return {};
  }

  std::error_code write_new_file(const fs::path& path, std::string_view text) override {
    errno = 0;
    const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return last_error();
    for (std::string_view rest = text; !rest.empty();) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return last_error();
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return last_error();
    return {};
  }

  Result<FolderLock> lock_folder(const fs::path& dir) override {
    return platform::lock_folder(dir);
  }

  bool can_write(const fs::path& dir) override {
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }

  Status unpack(const fs::path& into) override { return extract_archive(package_fd_, into); }

  std::uint64_t release_bytes() const override { return platform::release_bytes(); }

 private:
  int package_fd_;
};

fs::path plain_path(const std::string& dir) {
  fs::path path = fs::absolute(dir).lexically_normal();
  return path.has_filename() ? path : path.parent_path();
}

fs::path canonical_or_plain(const std::string& dir) {
  std::error_code ec;
  fs::path path = fs::canonical(dir, ec);
  return ec ? plain_path(dir) : path;
}

// The release package's digest, which the journal names.
std::string package_digest(int package_fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 16);
  char buffer[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(package_fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer),
                              static_cast<std::size_t>(n));
    at += n;
  }
  unsigned char digest[16];
  crypto_generichash_final(&state, digest, sizeof digest);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Installs running in this process, which a quit waits for.
struct RunningInstalls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
RunningInstalls& running_installs() {
  static RunningInstalls running;
  return running;
}

class CountedInstall {
 public:
  CountedInstall() {
    std::lock_guard lock(running_installs().mutex);
    ++running_installs().count;
  }
  ~CountedInstall() {
    {
      std::lock_guard lock(running_installs().mutex);
      --running_installs().count;
    }
    running_installs().changed.notify_all();
  }
  CountedInstall(const CountedInstall&) = delete;
  CountedInstall& operator=(const CountedInstall&) = delete;
};

// The folder locks that this process keeps held for the releases on trial
// in them, by canonical folder.
struct TrialLocks {
  std::mutex mutex;
  std::map<std::string, FolderLock> held;
};
TrialLocks& trial_locks() {
  static TrialLocks locks;
  return locks;
}

void keep_for_trial(const fs::path& target, FolderLock lock) {
  std::lock_guard guard(trial_locks().mutex);
  trial_locks().held[target.string()] = std::move(lock);
}

// This process's lock for the trial in `target`, taken out of its slot; none
// when it holds none there (or one of a folder no longer at that path).
std::optional<FolderLock> take_trial_lock(const fs::path& target) {
  std::lock_guard guard(trial_locks().mutex);
  const auto found = trial_locks().held.find(target.string());
  if (found == trial_locks().held.end()) return std::nullopt;
  FolderLock lock = std::move(found->second);
  trial_locks().held.erase(found);
  if (lock_fd_at(lock, target) < 0) return std::nullopt;
  return lock;
}

}  // namespace

bool is_installer_folder(const std::string& dir) { return update::is_installer_folder(dir); }

int trial_lock_fd(const std::string& install_dir) {
  const fs::path target = canonical_or_plain(install_dir);
  std::lock_guard guard(trial_locks().mutex);
  const auto found = trial_locks().held.find(target.string());
  return found != trial_locks().held.end() ? lock_fd_at(found->second, target) : -1;
}

Status end_trial(const std::string& install_dir, TrialOutcome outcome) {
  const CountedInstall counted;
  std::error_code ec;
  const fs::path target = fs::canonical(install_dir, ec);
  if (ec) return Error{"the Launcher's folder " + install_dir + " cannot be found"};
  // Released when the trial has ended, however it ends.
  std::optional<FolderLock> held = take_trial_lock(target);
  if (!held) {
    // The caller holds the lock through a descriptor of its own; a lock that
    // is free is taken for the while.
    if (auto lock = lock_folder(target)) {
      held = std::move(*lock);
    } else if (!is_busy(lock.error())) {
      return Error{lock.error()};
    }
  }
  LinuxInstall system;
  return update::end_trial(
      system, target,
      outcome == TrialOutcome::kStarted ? update::TrialEnd::kStarted : update::TrialEnd::kFailed);
}

Status recover_install(const std::string& install_dir) {
  const fs::path dir = plain_path(install_dir);
  // The one cost of a start with no install cut short (and nothing that an
  // earlier one could not remove).
  if (!update::present(dir / update::kInstallJournal) &&
      !update::present(dir / update::kLeftovers)) {
    return ok_status();
  }
  std::error_code ec;
  const fs::path target = fs::canonical(dir, ec);
  if (ec) return Error{"the Launcher's folder " + install_dir + " cannot be found"};
  auto lock = lock_folder(target);
  if (!lock) {
    // A live install holds it: the journal is its own.
    if (is_busy(lock.error())) return ok_status();
    return Error{lock.error()};
  }
  LinuxInstall system;
  return update::recover_install(system, target);
}

bool wait_for_installs(std::chrono::milliseconds at_most) {
  auto& running = running_installs();
  std::unique_lock lock(running.mutex);
  return running.changed.wait_for(lock, at_most, [&] { return running.count == 0; });
}

bool install_running() {
  std::lock_guard lock(running_installs().mutex);
  return running_installs().count > 0;
}

Status install_archive(int package_fd, const std::string& install_dir) {
  const CountedInstall counted;
  // What the release needs on disk, known before anything is written, so
  // that a disk too full even for the journal says how much the update needs.
  // A release that is refused is refused again, with its reason, when it is
  // unpacked.
  set_release_bytes(0);
  if (auto needed = space_needed(package_fd)) set_release_bytes(*needed);
  std::error_code ec;
  const fs::path target = fs::canonical(install_dir, ec);
  if (ec || !fs::is_directory(target, ec)) {
    return Error{"the Launcher's folder " + install_dir + " cannot be found"};
  }
  // One install at a time in each folder, whichever process runs it. A
  // release on trial that this process holds is not proven: it is taken back
  // first, like one that nobody watches.
  auto held = take_trial_lock(target);
  auto lock = held ? Result<FolderLock>(std::move(*held)) : lock_folder(target);
  if (!lock) return Error{lock.error()};

  // The programs every Linux release holds: the Launcher, the Engine and the
  // HTTPS helper. A release without one of them is refused, and they replace
  // the folder's own whatever the folder's list of release files says.
  const update::ReleaseToInstall release{
      package_digest(package_fd),
      {std::string(config::kLauncherProgram), std::string(config::kEngineProgram),
       std::string(config::kHttpsProgram)}};
  LinuxInstall system(package_fd);
  auto installed = update::install_release(system, target, release, *lock);
  if (installed) keep_for_trial(target, std::move(*lock));
  return installed;
}

#if TIDEWICK_INSTALL_SEAMS
InstallSeams& install_seams() {
  static InstallSeams seams;
  return seams;
}
#endif

}  // namespace tidewick::platform
