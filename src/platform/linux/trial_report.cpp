// The trial's channel on Linux: the write end of a pipe whose descriptor
// number the watcher puts in the environment.
#include "ports/trial_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/linux/posix_process.h"
#include "update/release_trial.h"

namespace tidewick::platform {
namespace {

class PipeReport final : public TrialReport {
 public:
  explicit PipeReport(int fd) : fd_(fd) {}

  void send(std::string_view line) override {
    const std::string text = std::string(line) + "\n";
    // A line is far below the pipe's atomic size: written whole or not at
    // all, and lines from several threads never mix.
    std::lock_guard lock(mutex_);
    (void)write_without_sigpipe(fd_.get(), text.data(), text.size());
  }

 private:
  std::mutex mutex_;
  Fd fd_;
};

}  // namespace

std::unique_ptr<TrialReport> take_trial_report() {
  const std::string name(update::kTrialChannelVariable);
  const char* value = std::getenv(name.c_str());
  if (!value) return nullptr;
  const std::string text = value;
  ::unsetenv(name.c_str());
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO) {
    return nullptr;
  }
  // Only a pipe's write end that is really there; nothing the Launcher
  // starts inherits it, and a watcher slow to read never holds it up.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return nullptr;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return nullptr;
  }
  return std::make_unique<PipeReport>(fd);
}

}  // namespace tidewick::platform
