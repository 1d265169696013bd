// Running the HTTPS helper: posix_spawn of the held helper with no arguments,
// the request over its standard input, the answer as frames over its
// standard output, and time limits kept here as well as in the helper.
#include "platform/linux/https_helper_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/url.h"
#include "config/app_config.h"
#include "platform/linux/https_wire.h"
#include "platform/linux/posix_process.h"
#include "ports/executable_dir.h"

namespace tidewick::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The helper's process, ended and waited for when this goes, however the
// request ended.
class Helper {
 public:
  // The pidfd becomes readable when the process ends, so reap_within can poll it with a time
  // limit, which waitpid does not offer. If pidfd_open fails, the descriptor stays negative and
  // reap_within checks for that.
  explicit Helper(pid_t pid)
      : pid_(pid), pid_fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  // A copy would signal and wait for the same pid a second time.
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (!reaped_) end();
  }

  // Kills it and waits for it; returns how it ended.
  int end() {
    // Once the helper has been waited for, its pid may go to an unrelated process, so the kept
    // status is returned and no signal is sent. Until then the kernel keeps the pid taken, even if
    // the helper has already exited.
    if (reaped_) return status_;
    ::kill(pid_, SIGKILL);
    return reap();
  }

  // Waits up to `limit` for it to end by itself, then ends it.
  int reap_within(std::chrono::milliseconds limit) {
    if (reaped_) return status_;
    // Without a pidfd there is nothing to wait on, so the limit is skipped and the helper is
    // killed at once.
    if (pid_fd_.get() >= 0) {
      pollfd ended{pid_fd_.get(), POLLIN, 0};
      const auto until = Clock::now() + limit;
      for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // The time left is worked out afresh each round, so signals that interrupt poll cannot
        // stretch the limit.
        const int n = ::poll(&ended, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (n > 0) return reap();
        if (n == 0 || errno != EINTR) break;
      }
    }
    return end();
  }

 private:
  int reap() {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status_;
  }

  const pid_t pid_;
  Fd pid_fd_;
  int status_ = 0;
  bool reaped_ = false;
};

// Takes the raw status from waitpid: a helper killed by end() gives "killed by signal 9", one that
// called exit(1) gives "exit status 1".
std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The time until the earlier of the two points, as a poll timeout. With a deadline 40 s after the
// start and the silence limit running out at 35 s, poll waits for the 35 s point. A point already
// past gives 0, never a negative number, which poll would take as no limit.
int millis_until(std::optional<Clock::time_point> a, Clock::time_point b) {
  const auto until = a ? std::min(*a, b) : b;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<long>(0, left.count()));
}

}  // namespace

Result<long> download_through_helper(const Program& helper_program, const HttpRequest& request,
                                     const std::function<bool(std::string_view)>& sink,
                                     const HelperLimits& limits) {
  const std::string host = url::host_and_port(request.url);
  auto failure = [&](const std::string& text) { return Error{text + " (" + host + ")"}; };

  int in[2], out[2];
  // Close-on-exec keeps these ends out of other programs the Launcher starts; a stray copy of a
  // write end would hold its pipe open and hide the end of input from the reader.
  if (::pipe2(in, O_CLOEXEC) != 0)
    return failure("cannot start the HTTPS helper: " + os_error_text(errno));
  Fd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0)
    return failure("cannot start the HTTPS helper: " + os_error_text(errno));
  Fd out_read(out[0]), out_write(out[1]);

  // Its standard error is the Launcher's.
  auto pid = spawn_program(helper_program, {}, in_read.get(), out_write.get(), -1);
  if (!pid) {
    return failure("cannot start the HTTPS helper " + helper_program.path() + ": " + pid.error());
  }
  // Declared after the pipe ends, so on every return it is destroyed first: the helper is ended
  // and waited for before the pipes close.
  Helper helper(*pid);
  // The helper has its own copies by now. Keeping out_write open here would mean read never
  // reports the end of the output, and keeping in_read open would mean a write to a dead helper
  // does not fail.
  in_read.reset();
  out_write.reset();

  const auto started = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (request.timeout_seconds > 0) {
    // A request limited to 30 s gets 40 s here with the default margin. A limit of 0 sets no
    // deadline, which leaves the silence limit alone to end a hung helper.
    deadline = started + std::chrono::seconds(request.timeout_seconds) + limits.margin;
  }
  auto heard = started;
  // Called when poll runs out of time. It ends the helper and gives the error if a limit has
  // really passed, and otherwise nothing: millis_until rounds down to whole milliseconds, so poll
  // can return just before the limit and the loops then go round again.
  auto timed_out = [&]() -> std::optional<Error> {
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      helper.end();
      return failure("the HTTPS helper did not finish within the request's " +
                     std::to_string(request.timeout_seconds) + " s");
    }
    if (now - heard >= limits.silence) {
      helper.end();
      return failure("the HTTPS helper stopped answering");
    }
    return std::nullopt;
  };

  // The request, whole, while the helper reads it.
  const std::string wire_request =
      https_wire::encode_request(request, static_cast<long>(::getpid()));
  ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  // The write end is non-blocking, so a request larger than the pipe's free room goes out in
  // parts. Between parts the loop waits in poll, where both limits still apply; a blocking write
  // could wait past them.
  std::size_t sent = 0;
  while (sent < wire_request.size()) {
    pollfd writable{in_write.get(), POLLOUT, 0};
    const int n = ::poll(&writable, 1, millis_until(deadline, heard + limits.silence));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      if (auto late = timed_out()) return *late;
      continue;
    }
    const ssize_t w = write_without_sigpipe(in_write.get(), wire_request.data() + sent,
                                            wire_request.size() - sent);
    if (w > 0) {
      sent += static_cast<std::size_t>(w);
    } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      // It ended before it took the request.
      return failure("the HTTPS helper ended before it read the request (" +
                     how_it_ended(helper.reap_within(limits.exit_after_answer)) + ")");
    }
  }
  // The input stays open until the answer is in: its end tells the helper
  // that the Launcher is gone.

  https_wire::FrameReader reader(https_wire::max_response_payload);
  // The helper's answer: a status, or the transfer's error text.
  bool answer = false;
  long answered_status = 0;
  std::string answered_failure;
  bool failure_is_whole = false;  // a proxy's text, which names the proxy itself
  bool refused = false;
  std::string garbage;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    pollfd readable{out_read.get(), POLLIN, 0};
    const int n = ::poll(&readable, 1, millis_until(deadline, heard + limits.silence));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      helper.end();
      return failure("cannot read the HTTPS helper's answer: " + os_error_text(errno));
    }
    if (n == 0) {
      if (auto late = timed_out()) return *late;
      continue;
    }
    const ssize_t got = ::read(out_read.get(), buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      helper.end();
      return failure("cannot read the HTTPS helper's answer: " + os_error_text(errno));
    }
    if (got == 0) break;  // it has closed its output: it has ended
    // Any bytes count as a sign of life, even part of a frame, so a long body keeps pushing the
    // silence limit back. The deadline does not move.
    heard = Clock::now();
    // Catches bytes from a later read, even if they do not form a whole frame; the check in the
    // callback catches a further frame from the same read.
    if (answer) {
      garbage = "it wrote on after its answer";
      break;
    }
    auto fed = reader.feed(
        std::string_view(buffer.data(), static_cast<std::size_t>(got)),
        [&](std::string_view name, std::string_view payload) {
          if (answer) {
            garbage = "it wrote on after its answer";
            return false;
          }
          // Needs no handling, as its arrival has already renewed the silence limit.
          if (name == "alive") return true;
          if (name == "body") {
            if (sink(payload)) return true;
            refused = true;
            return false;
          }
          if (name == "done") {
            long status = 0;
            const auto [end, error] =
                std::from_chars(payload.data(), payload.data() + payload.size(), status);
            // The whole payload must be the number: "200" passes, while "20x" stops early and an
            // empty payload fails.
            if (error != std::errc() || end != payload.data() + payload.size()) {
              garbage = "its status is not a number";
              return false;
            }
            answer = true;
            answered_status = status;
            return true;
          }
          if (name == "fail" || name == "proxy-fail") {
            answer = true;
            // An empty "proxy-fail" gets the general text below, which names no proxy, so it is
            // not treated as whole and the host is added to it.
            failure_is_whole = name == "proxy-fail" && !payload.empty();
            // Never left empty, because an empty text is what later tells a "done" answer from a
            // failed one.
            answered_failure = payload.empty() ? "the transfer failed" : std::string(payload);
            return true;
          }
          if (name == "proxy") {
            log::info("https", host + " through the proxy " + std::string(payload));
            return true;
          }
          garbage = "an unknown frame \"" + std::string(name) + "\"";
          return false;
        });
    // Only a broken frame gives an error here. When the callback stops the reading, it has already
    // set either the garbage text or the refused flag.
    if (!fed) garbage = fed.error();
    if (refused) {
      helper.end();
      // As a transfer ends when its receiver takes no more.
      return failure("Failed writing received data to disk/application");
    }
    if (!garbage.empty()) break;
  }

  // Checked before the answer, so a "done" followed by a further frame is an error and its status
  // is not used.
  if (!garbage.empty()) {
    helper.end();
    return failure("the HTTPS helper's answer is malformed: " + garbage);
  }
  // The helper gets a short time to exit by itself. If it has answered, the answer stands however
  // it then ends; the status goes only into the two messages below.
  const int status = helper.reap_within(limits.exit_after_answer);
  if (answer && failure_is_whole) return Error{answered_failure};
  if (answer && !answered_failure.empty()) return failure(answered_failure);
  if (answer) return answered_status;
  // Bytes of an unfinished frame are left in the reader, so the output was cut off, as opposed to
  // ending between frames.
  if (reader.in_frame()) {
    return failure("the HTTPS helper ended in the middle of its answer (" + how_it_ended(status) +
                   ")");
  }
  return failure("the HTTPS helper ended without an answer (" + how_it_ended(status) + ")");
}

const Result<Program>& own_https_helper() {
  // Initialised once, even if several threads make the first call together. A failure is kept just
  // like a held program, so later calls do not look again.
  static const Result<Program> helper = []() -> Result<Program> {
    auto path = program_beside_executable(config::kHttpsProgram);
    if (!path) return Error{path.error()};
    return Program::hold(std::move(*path));
  }();
  return helper;
}

}  // namespace tidewick::platform
