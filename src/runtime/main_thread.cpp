#include "runtime/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tidewick::runtime {
namespace {

std::atomic<std::thread::id>& main_thread_id() {
  static std::atomic<std::thread::id> id{};
  return id;
}

}  // namespace

void bind_main_thread() { main_thread_id().store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id().load() == std::this_thread::get_id(); }

void assert_main_thread([[maybe_unused]] std::source_location where) {
#if TIDEWICK_THREAD_CHECKS
  if (on_main_thread()) return;
  std::fprintf(stderr, "tidewick: %s:%u (%s) runs on the main thread only\n", where.file_name(),
               static_cast<unsigned>(where.line()), where.function_name());
  std::abort();
#endif
}

}  // namespace tidewick::runtime
