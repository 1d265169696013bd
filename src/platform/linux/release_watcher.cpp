#include "platform/linux/release_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/line_splitter.h"
#include "common/log.h"
#include "config/app_config.h"
#include "diagnostics/file_log.h"
#include "platform/linux/archive_install.h"
#include "platform/linux/detached_process.h"
#include "platform/linux/posix_process.h"
#include "ports/log_file.h"
#include "update/refused_versions.h"
#include "update/release_trial.h"

namespace tidewick::platform {
namespace {

using Clock = update::ReleaseTrial::Clock;

// The lock arrives as this descriptor.
constexpr int kLockFd = 3;

// How a child's wait status reads in the log.
std::string ending(int status) {
  if (WIFEXITED(status)) return "ended with exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    return "crashed (signal " + std::to_string(WTERMSIG(status)) +
           (name ? std::string(", SIG") + name : std::string()) + ")";
  }
  return "ended";
}

// The new Launcher's process, waited for on a thread of its own that tells
// the watcher's loop through a pipe: the loop then waits on descriptors only.
class WatchedProcess {
 public:
  explicit WatchedProcess(pid_t pid) : pid_(pid) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_end_ = Fd(ends[0]);
    write_end_ = Fd(ends[1]);
    std::thread([pid, fd = write_end_.get()] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      (void)write_without_sigpipe(fd, reinterpret_cast<const char*>(&status), sizeof status);
    }).detach();
  }
  int ended_fd() const { return read_end_.get(); }
  pid_t pid() const { return pid_; }

  // The wait status once the process has ended.
  int read_status() {
    int status = 0;
    if (::read(read_end_.get(), &status, sizeof status) != sizeof status) status = 0;
    return status;
  }

 private:
  pid_t pid_;
  Fd read_end_;
  Fd write_end_;  // the waiting thread's; it lives as long as the process
};

std::chrono::milliseconds until(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

Status start_release_watcher(const std::string& install_dir, const std::string& version,
                             int lock_fd) {
  // The running image is the earlier release's program, whatever is at its
  // path now; it is the one that knows how to put the earlier release back.
  auto started =
      spawn_detached("/proc/self/exe", {std::string(kWatchReleaseSwitch), install_dir, version},
                     "/", {.pass_fd = lock_fd, .environment = {}, .reap = true});
  if (!started) return Error{"cannot start the watcher of the new release: " + started.error()};
  return ok_status();
}

int run_release_watcher(int argc, char** argv) {
  if (argc != 4 || argv[1] != kWatchReleaseSwitch) return 2;
  if (auto log_path = default_log_path()) diagnostics::start_file_log(std::move(*log_path));
  const std::string install_dir = argv[2], version = argv[3];
  // The lock stays with this process, not with the Launcher it starts.
  ::fcntl(kLockFd, F_SETFD, FD_CLOEXEC);
  const auto limits = update::trial_limits();
  update::ReleaseTrial trial(Clock::now(), limits);

  Fd channel_read, channel_write;
  {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      channel_read = Fd(ends[0]);
      channel_write = Fd(ends[1]);
    }
  }
  const std::string program = install_dir + "/" + std::string(config::kLauncherProgram);
  auto spawned =
      channel_write.get() < 0
          ? Result<pid_t>(Error{"cannot make its channel: " + os_error_text(errno)})
          : spawn_detached(program, {}, install_dir,
                           {.pass_fd = channel_write.get(),
                            .environment = {std::string(update::kTrialChannelVariable) + "=3"},
                            .reap = false});
  channel_write.reset();
  std::optional<WatchedProcess> launcher;
  if (!spawned) {
    trial.launcher_ended("could not be started: " + spawned.error(), Clock::now());
  } else {
    launcher.emplace(*spawned);
  }

  // What the new Launcher writes, line by line, until the verdict.
  LineSplitter lines(1024);
  bool channel_open = launcher.has_value();
  while (trial.verdict() == update::ReleaseTrial::Verdict::kPending) {
    pollfd fds[2] = {{launcher->ended_fd(), POLLIN, 0},
                     {channel_open ? channel_read.get() : -1, POLLIN, 0}};
    const auto wait = until(*trial.deadline());
    const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      trial.launcher_ended("could not be watched: " + os_error_text(errno), Clock::now());
      break;
    }
    if (fds[1].revents != 0) {
      char buffer[512];
      const ssize_t n = ::read(channel_read.get(), buffer, sizeof buffer);
      if (n <= 0) {
        channel_open = false;  // closed: its end comes through the wait
      } else {
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                   [&](std::string_view line) {
                     if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
                     trial.report(line, Clock::now());
                   });
      }
    }
    if (fds[0].revents != 0 && trial.verdict() == update::ReleaseTrial::Verdict::kPending) {
      trial.launcher_ended(ending(launcher->read_status()), Clock::now());
    }
    trial.tick(Clock::now());
  }

  if (trial.verdict() == update::ReleaseTrial::Verdict::kStarted) {
    log::info("update",
              version + " started (" + trial.seen() + "); the earlier release is removed");
    if (auto ended = end_trial(install_dir, TrialOutcome::kStarted); !ended) {
      log::error("update", ended.error());
    }
    return 0;
  }

  log::error("update",
             version + " did not start: " + trial.seen() + "; the earlier release is put back");
  if (launcher) {
    // The whole session it started: its Engine, its HTTPS helper and its
    // web processes go with it.
    ::kill(-launcher->pid(), SIGKILL);
    ::kill(launcher->pid(), SIGKILL);
    pollfd ended{launcher->ended_fd(), POLLIN, 0};
    (void)::poll(&ended, 1, 10'000);
  }
  Status put_back = end_trial(install_dir, TrialOutcome::kFailed);
  if (!put_back)
    log::error("update", "the earlier release could not be put back: " + put_back.error());
  if (auto refused = update::refuse_version(version); !refused) {
    log::error("update", "cannot record that " + version + " did not start: " + refused.error());
  }
  ::close(kLockFd);
  if (put_back) {
    if (auto restarted = start_detached(program, {}, install_dir); !restarted) {
      log::error("update", "the earlier release cannot be started: " + restarted.error());
    }
  }
  return 1;
}

}  // namespace tidewick::platform
