// A program started by the Launcher with piped standard streams: its output
// arrives as events on a reader thread of its own, and its standard input
// takes whole lines without ever holding the caller for long.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tidewick::platform {

// Called on the child's reader thread, in the order things happen.
struct ChildOutputEvents {
  // One line of standard output with its line feed; the last piece before the
  // end of the stream may lack one. Over-long lines are dropped.
  std::function<void(std::string_view line)> stdout_line;
  std::function<void(std::string_view chunk)> stderr_chunk;
  std::function<void(std::string_view text)> read_error;
  std::function<void(int exit_code)> terminated;
  // Last event: both output pipes have closed and the child has ended.
  std::function<void()> end_of_stream;
};

struct SpawnRequest {
  std::string program;  // absolute path
  std::vector<std::string> args;
  ChildOutputEvents events;
  std::size_t max_line_bytes = 1 << 20;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  // Writes all of `bytes` to the child's standard input. Returns at once: when
  // the pipe is full, the rest is written in the background, ahead of anything
  // written later, so each call's bytes arrive whole and in call order. Fails
  // with the system's text when the child has closed its input, or when the
  // child has stopped reading and too much is already waiting.
  virtual Status write_stdin(std::string_view bytes) = 0;

  // Waits, at most `within`, until the pipe holds everything written so far,
  // so that it reaches the child even if the Launcher is ended right after.
  // False on a timeout or when the child no longer reads.
  virtual bool flush_stdin(std::chrono::milliseconds within) = 0;

  virtual int pid() const = 0;
};

// Starts `program` with `args` as an argument vector (no shell), the Launcher's
// environment and current folder. The returned object does not wait for or end
// the child when destroyed; it stops reading its output.
Result<std::unique_ptr<ChildProcess>> spawn_child(SpawnRequest request);

}  // namespace tidewick::platform
