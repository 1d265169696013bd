/*
 * Keeps the main thread's id in one atomic, so that other threads can compare themselves with it
 * without a lock.
 */
#include "runtime/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tidewick::runtime {
namespace {

std::atomic<std::thread::id>& main_thread_id() {
  // Until bind_main_thread() stores an id, this value matches no running thread, so
  // on_main_thread() is false everywhere.
  static std::atomic<std::thread::id> id{};
  return id;
}

}  // namespace

void bind_main_thread() { main_thread_id().store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id().load() == std::this_thread::get_id(); }

void assert_main_thread([[maybe_unused]] const char* file, [[maybe_unused]] int line,
                        [[maybe_unused]] const char* function) {
#if TIDEWICK_THREAD_CHECKS
  if (on_main_thread()) return;
  std::fprintf(stderr, "tidewick: %s:%d (%s) runs on the main thread only\n", file, line, function);
  std::abort();
#endif
}

}  // namespace tidewick::runtime
