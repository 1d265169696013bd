// How fast the Engine link is:
//  - status lines per second from an Engine process to the event sink;
//  - the time one "session" line takes to send (p50/p99) to an Engine that
//    reads promptly, at 10,000 lines a second.
// Usage: engine_link_bench <scripted_engine> [status lines] [sends]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "engine/engine_commands.h"
#include "engine/engine_link.h"
#include "runtime/app_handle.h"
#include "support/test_system.h"

namespace {

using namespace tidewick;
using Clock = std::chrono::steady_clock;

// Counts events; run_on_main/background are not needed here.
class CountingApp final : public runtime::AppHandle {
 public:
  void emit(std::string_view, std::string) override {
    if (++count_ == target_) {
      std::lock_guard lock(mutex_);
      done_at_ = Clock::now();
      cv_.notify_all();
    }
  }
  void run_on_main(std::function<void()> task) override { task(); }
  void run_in_background(std::function<void()> task) override { task(); }

  void expect(long n) { target_ = n; }
  Clock::time_point wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_at_ != Clock::time_point{}; });
    return done_at_;
  }

 private:
  std::atomic<long> count_{0};
  long target_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point done_at_{};
};

void set_env(const char* name, const std::string& value) {
  testing::set_env(name, value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <scripted_engine> [status lines] [sends]\n", argv[0]);
    return 2;
  }
  const std::string engine_path = argv[1];
  const long lines = argc > 2 ? std::atol(argv[2]) : 2'000'000;
  const int sends = argc > 3 ? std::atoi(argv[3]) : 100'000;

  {
    CountingApp app;
    engine::EngineState state;  // after the app: the Engine's reader emits into it
    app.expect(lines);
    set_env("SCRIPTED_ENGINE_MODE", "count");
    set_env("SCRIPTED_ENGINE_COUNT", std::to_string(lines));
    const auto start = Clock::now();
    engine::spawn_engine_at(app, state, engine_path);
    const auto end = app.wait();
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("status lines forwarded: %ld in %.3f s = %.0f lines/s\n", lines, seconds,
                lines / seconds);
  }

  {
    CountingApp app;
    engine::EngineState state;
    set_env("SCRIPTED_ENGINE_MODE", "record");
    const auto record = std::filesystem::temp_directory_path() / "engine-link-bench-record";
    set_env("SCRIPTED_ENGINE_RECORD", record.string());
    engine::spawn_engine_at(app, state, engine_path);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(sends));
    // Paced at 10,000 lines a second, which an Engine that reads promptly
    // keeps up with: unpaced, an optimised build outruns the recording Engine
    // and meets the 1 MiB bound on what may wait for it.
    constexpr auto kPace = std::chrono::microseconds(100);
    auto next = Clock::now();
    for (int i = 0; i < sends; ++i) {
      std::this_thread::sleep_until(next);
      next += kPace;
      const auto start = Clock::now();
      const auto status = engine::send_to_engine(
          state, engine::session_command("eyJhbGciOiJIUzI1NiJ9.session.token", "me@example.com",
                                         "홍길동"));
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!status.ok()) {
        std::fprintf(stderr, "send failed: %s\n", status.error().c_str());
        return 1;
      }
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf("session line send latency over %d sends: p50 %.1f us, p99 %.1f us, max %.1f us\n",
                sends, at(0.5), at(0.99), micros.back());
  }
  return 0;
}
