// Small POSIX pieces the Linux adapters share for the programs they start:
// an owned descriptor, the system's error text, a pipe write that never
// raises SIGPIPE, and the start of a program on given descriptors.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tidewick::platform {

// A descriptor closed when it goes (or is replaced).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The system's text for `err`, with its number: "Broken pipe (os error 32)".
std::string os_error_text(int err);

// write(2) that reports a closed pipe as EPIPE instead of killing the process
// with SIGPIPE, without changing the process-wide signal disposition.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size);

// Starts `program` (an absolute path) with `args` after it, never through a
// shell, on descriptors `in`, `out` and `err` as its standard streams (-1:
// the Launcher's own). Nothing else of the Launcher's reaches it, whether or
// not whoever opened it asked for close-on-exec (sockets, listeners, files,
// other children's pipes), and it starts with default signal handling and
// nothing blocked, whatever the calling thread has set. The error is the
// system's text.
Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            int in, int out, int err);

}  // namespace tidewick::platform
