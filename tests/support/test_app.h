// An application handle for tests: a real main-thread loop on a thread of its
// own (bound as the main thread), a worker pool, and a record of every event
// emitted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/app_handle.h"
#include "runtime/worker_pool.h"
#include "support/task_loop.h"

namespace tidewick::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class TestApp final : public runtime::AppHandle {
 public:
  TestApp();
  ~TestApp() override;

  void emit(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> task) override { loop_.post(std::move(task)); }
  void run_in_background(std::function<void()> task) override { workers_.post(std::move(task)); }

  // Runs `task` on the main thread and waits for it.
  template <typename F>
  auto on_main(F task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    loop_.post([&packaged] { packaged(); });
    return result.get();
  }

  // Waits until at least `count` events were emitted (or the timeout passed)
  // and returns all of them.
  std::vector<EmittedEvent> wait_for_events(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  TaskLoop loop_;
  runtime::WorkerPool workers_{4};
  std::thread main_thread_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
};

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh temporary folder, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// Polls `condition` until it holds or `timeout` passes; returns whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tidewick::testing
