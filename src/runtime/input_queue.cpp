/*
 * Bytes go straight to the pipe while nothing is queued; what it does not take waits in pending_
 * for the one writer thread, which keeps call order. The first pipe error is kept and fails every
 * later write. flush() waits until the writer reports the queue settled.
 */
#include "runtime/input_queue.h"

namespace tidewick::platform {

InputQueue::InputQueue(InputPipe& pipe) : pipe_(pipe) {
  writer_ = std::thread([this] { write_pending(); });
}

InputQueue::~InputQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_all();
  settled_.notify_all();
  // The writer may be inside wait_writable(), where notifying wanted_ cannot reach it.
  pipe_.wake();
  writer_.join();
}

Status InputQueue::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (error_) return Error{*error_};
  if (pending_.empty()) {
    // Nothing is ahead of these bytes: the pipe takes what it can now, and a
    // broken pipe fails this very write.
    const auto taken = pipe_.try_write(bytes);
    if (!taken) {
      error_ = taken.error();
      return Error{*error_};
    }
    // If 4 of 10 bytes were taken, the other 6 are queued whatever kMaxPending says.
    bytes.remove_prefix(*taken);
    if (bytes.empty()) return ok_status();
  } else if (pending_.size() + bytes.size() > kMaxPending) {
    return Error{"엔진이 명령을 읽지 않습니다."};
  }
  pending_.append(bytes);
  written_ = false;
  wanted_.notify_one();
  return ok_status();
}

bool InputQueue::flush(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  settled_.wait_for(lock, within, [&] { return written_ || error_ || stopping_; });
  return written_ && !error_;
}

void InputQueue::write_pending() {
  std::unique_lock lock(mutex_);
  while (true) {
    wanted_.wait(lock, [&] { return stopping_ || !pending_.empty() || pipe_.busy(); });
    if (stopping_) return;

    // Unlocked, so write() can add to pending_ during the wait.
    lock.unlock();
    const bool writable = pipe_.wait_writable();
    lock.lock();
    if (stopping_) return;
    if (!writable) continue;

    const auto taken = pipe_.write_now(pending_);
    if (taken) {
      pending_.erase(0, *taken);
    } else {
      error_ = taken.error();
      pending_.clear();
    }
    // An empty queue is not enough: flush() keeps waiting while the pipe is busy.
    if (error_ || (pending_.empty() && !pipe_.busy())) {
      written_ = !error_;
      settled_.notify_all();
    }
  }
}

}  // namespace tidewick::platform
