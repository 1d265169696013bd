/*
 * Queues tasks under a mutex and runs them in posting order on the thread inside run(), which
 * sleeps while there is nothing to do.
 */
#include "support/task_loop.h"

namespace tidewick::testing {

void TaskLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

int TaskLoop::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
    // Quitting comes before queued tasks, which then stay unrun.
    if (exit_code_) return *exit_code_;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs without the lock, so it may itself call post() or quit().
    lock.unlock();
    task();
    lock.lock();
  }
}

void TaskLoop::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  cv_.notify_one();
}

}  // namespace tidewick::testing
