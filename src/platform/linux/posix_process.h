// Small POSIX pieces the Linux adapters share for the programs they start:
// an owned descriptor, the system's error text, a pipe write that never
// raises SIGPIPE, a program held open, and the start of a program on given
// descriptors.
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

// A program to start: by its absolute path, looked up as it starts; or held
// open (hold), so that what starts is the file that was at the path when it
// was held, whatever has been renamed onto the path or removed since.
class Program {
 public:
  explicit Program(std::string path) : path_(std::move(path)) {}

  // Opens the program at `path` (an absolute path to a file that can be run,
  // a symbolic link followed) with a close-on-exec descriptor that refers to
  // the file itself, above the standard streams. The error names the path
  // and says why, as the system does.
  static Result<Program> hold(std::string path);

  const std::string& path() const { return path_; }
  // The held file, or -1 for a program looked up by its path.
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  Fd fd_;
};

// Starts `program` (an absolute path) with `args` after it, never through a
// shell, on descriptors `in`, `out` and `err` as its standard streams (-1:
// the Launcher's own). Nothing else of the Launcher's reaches it, whether or
// not whoever opened it asked for close-on-exec (sockets, listeners, files,
// other children's pipes), and it starts with default signal handling and
// nothing blocked, whatever the calling thread has set. The error is the
// system's text.
Result<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& args,
                            int in, int out, int err);
// The same for a program that may be held open: a held one is run through
// its descriptor (named by its path as its argv[0]), which the child keeps
// only until the program replaces it. A held program must be a compiled one:
// an interpreter could not open a script through a descriptor that is gone
// by then.
Result<pid_t> spawn_program(const Program& program, const std::vector<std::string>& args, int in,
                            int out, int err);

}  // namespace tidewick::platform
