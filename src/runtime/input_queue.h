// A child's standard input as a queue: each write is whole and in call order,
// what the pipe cannot take at once is written by a background thread, and a
// broken pipe shows on the write that meets it. The system's pipe is behind
// InputPipe, so both systems share this one queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"

namespace tidewick::platform {

// The writing end of a child's input pipe, as the queue uses it. try_write
// and write_now are only ever called by one thread at a time; wait_writable
// and wake may run alongside them.
class InputPipe {
 public:
  virtual ~InputPipe() = default;

  // Hands the pipe as much of `bytes` as it takes without waiting for the
  // reader. Returns how many it took (they are the pipe's then, none may come
  // back), or the system's text once the pipe is broken. Called by the
  // queue's own writer thread only.
  virtual Result<std::size_t> write_now(std::string_view bytes) = 0;

  // The same from any thread, for a write with nothing ahead of it: it may
  // take fewer bytes (none), but it fails at once on a broken pipe, and it
  // leaves nothing in progress that belongs to the calling thread (Windows
  // cancels a thread's pending writes when the thread ends).
  virtual Result<std::size_t> try_write(std::string_view bytes) = 0;

  // Whether bytes the pipe took are still on their way (a write in flight
  // or a part left over); the queue then calls write_now again, with
  // nothing new if it has nothing, once wait_writable returns. Changes only
  // in write_now.
  virtual bool busy() const = 0;

  // Waits until the pipe may take more, or until wake(). False when woken.
  virtual bool wait_writable() = 0;

  // Ends a wait_writable, now and for good.
  virtual void wake() = 0;
};

class InputQueue {
 public:
  // How much may wait for a child that has stopped reading its input.
  static constexpr std::size_t kMaxPending = 1 << 20;

  // Starts the background writer on `pipe`, which must outlive the queue.
  explicit InputQueue(InputPipe& pipe);
  // Stops the writer; anything still waiting is dropped.
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Queues all of `bytes` and returns at once. Fails with the pipe's text once
  // a write failed (this one or an earlier one), or when the child has
  // stopped reading and too much is already waiting.
  Status write(std::string_view bytes);

  // Waits, at most `within`, until the pipe has taken every byte written so
  // far: what it holds then reaches the child even if this process is ended
  // at once. False on a timeout or a failed write.
  bool flush(std::chrono::milliseconds within);

 private:
  void write_pending();

  InputPipe& pipe_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::condition_variable settled_;  // pending_ went, and the pipe took it all
  std::string pending_;
  bool written_ = true;  // nothing waits here or in the pipe's write
  std::optional<std::string> error_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace tidewick::platform
