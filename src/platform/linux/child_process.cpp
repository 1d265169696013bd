// Child processes on Linux: posix_spawn by absolute path with an argument
// vector, three pipes, a reader thread and the input queue.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/line_splitter.h"
#include "platform/linux/posix_process.h"
#include "ports/child_process.h"
#include "runtime/input_queue.h"

namespace tidewick::platform {
namespace {

// Writes as much of `bytes` as the pipe takes now, past interruptions. Returns
// how many were written, or the system's error text once the pipe is broken.
Result<std::size_t> write_available(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write_without_sigpipe(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return Error{os_error_text(n < 0 ? errno : EIO)};
    }
  }
  return done;
}

// The child's input: a non-blocking pipe, and the eventfd that ends waits.
class PosixInputPipe final : public InputPipe {
 public:
  PosixInputPipe(Fd in, int wake) : in_(std::move(in)), wake_(wake) {}

  Result<std::size_t> write_now(std::string_view bytes) override {
    return write_available(in_.get(), bytes);
  }

  Result<std::size_t> try_write(std::string_view bytes) override { return write_now(bytes); }

  // What the pipe takes is the kernel's at once.
  bool busy() const override { return false; }

  bool wait_writable() override {
    std::array<pollfd, 2> fds{pollfd{in_.get(), POLLOUT, 0}, pollfd{wake_, POLLIN, 0}};
    // An interrupted poll counts as writable: the write then takes nothing.
    return ::poll(fds.data(), fds.size(), -1) < 0 || fds[1].revents == 0;
  }

  void wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
  }

 private:
  Fd in_;
  const int wake_;
};

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, Fd in, Fd out, Fd err, ChildOutputEvents events, std::size_t max_line)
      : pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        pid_fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0))),
        events_(std::move(events)),
        splitter_(max_line),
        in_(std::move(in), wake_.get()),
        input_(in_) {
    reader_ = std::thread([this] { read_output(); });
  }

  ~PosixChild() override {
    in_.wake();  // ends the reader's waits as well
    reader_.join();
  }

  int pid() const override { return pid_; }

  Status write_stdin(std::string_view bytes) override { return input_.write(bytes); }

  bool flush_stdin(std::chrono::milliseconds within) override { return input_.flush(within); }

 private:
  void read_output() {
    std::array<char, 64 * 1024> buffer;
    bool out_open = true, err_open = true;
    auto deliver = [this](std::string_view line) {
      if (events_.stdout_line) events_.stdout_line(line);
    };

    while (out_open || err_open) {
      std::array<pollfd, 3> fds{pollfd{out_open ? out_.get() : -1, POLLIN, 0},
                                pollfd{err_open ? err_.get() : -1, POLLIN, 0},
                                pollfd{wake_.get(), POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        if (events_.read_error) events_.read_error(os_error_text(errno));
        return;
      }
      if (fds[2].revents) return;  // the Launcher is going away

      for (int i = 0; i < 2; ++i) {
        if (fds[static_cast<std::size_t>(i)].revents == 0) continue;
        const bool is_out = i == 0;
        const ssize_t n = ::read(is_out ? out_.get() : err_.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && events_.read_error) events_.read_error(os_error_text(errno));
        if (n <= 0) {
          (is_out ? out_open : err_open) = false;
          if (is_out) splitter_.finish(deliver);
          continue;
        }
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        if (is_out) {
          splitter_.feed(chunk, deliver);
        } else if (events_.stderr_chunk) {
          events_.stderr_chunk(chunk);
        }
      }
    }

    // Both pipes closed: wait for the child to end, unless the Launcher ends first.
    if (pid_fd_.get() >= 0) {
      std::array<pollfd, 2> fds{pollfd{pid_fd_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
      while (::poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
      }
      if (fds[1].revents) return;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (events_.terminated) events_.terminated(code);
    if (events_.end_of_stream) events_.end_of_stream();
  }

  const pid_t pid_;
  Fd out_, err_, wake_, pid_fd_;
  ChildOutputEvents events_;
  LineSplitter splitter_;
  PosixInputPipe in_;
  InputQueue input_;  // after the pipe it writes to
  std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn_child(SpawnRequest request) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  Fd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  Fd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  Fd err_read(err[0]), err_write(err[1]);

  auto pid =
      spawn_program(request.program, request.args, in_read.get(), out_write.get(), err_write.get());
  if (!pid) return Error{pid.error()};

  ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(
      *pid, std::move(in_write), std::move(out_read), std::move(err_read),
      std::move(request.events), request.max_line_bytes));
}

}  // namespace tidewick::platform
