// A minimal event loop for running the backend without a window: tasks posted
// from any thread run one at a time on the thread that calls run().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tidewick::testing {

class TaskLoop {
 public:
  void post(std::function<void()> task);

  // Runs tasks until quit(); returns the exit code given to quit().
  int run();
  void quit(int code);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
};

}  // namespace tidewick::testing
