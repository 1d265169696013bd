// How work crosses threads in a window shell: events to the page in batches,
// tasks to the main thread after the events emitted before them, and blocking
// work on the worker pool. Every system does this the same way; only its
// "post to the main thread" differs, and the shell gives it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/event_batches.h"
#include "runtime/worker_pool.h"

namespace tidewick::runtime {

class ThreadHandOff {
 public:
  // Queues a task for the main thread, after those queued before it; never
  // runs it right away. Callable from any thread.
  using PostToMain = std::function<void(std::function<void()> task)>;
  // Main thread: a batch of events, in order, for the page.
  using Deliver = std::function<void(const std::vector<PageEvent>& batch)>;

  ThreadHandOff(PostToMain post_to_main, Deliver deliver, std::size_t workers = 4);
  // Waits for the tasks already on the worker pool; they may still hand
  // work to the main thread meanwhile.
  ~ThreadHandOff();
  ThreadHandOff(const ThreadHandOff&) = delete;
  ThreadHandOff& operator=(const ThreadHandOff&) = delete;

  // The three halves of AppHandle. Callable from any thread.
  void emit(std::string_view event, std::string payload_json);
  void run_on_main(std::function<void()> task);
  void run_in_background(std::function<void()> task);

 private:
  PostToMain post_to_main_;
  Deliver deliver_;
  EventBatches events_;
  // Last, so that it is joined first, while what its tasks reach is still there.
  WorkerPool workers_;
};

}  // namespace tidewick::runtime
