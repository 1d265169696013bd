// The running application as the backend sees it: events to the page, the
// main thread and the worker pool. These are how the subsystems hand work
// from one thread to another; what crosses is what each call takes by value
// (an event's name and JSON text, a task and what it captured).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tidewick::runtime {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers `payload_json` (a JSON text) as event `event` to every listener
  // of the page. Callable from any thread: the event is copied into a batch
  // that the main thread hands to the page, in order with the tasks
  // run_on_main takes. Delivery failures are ignored.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Runs `task` on the main (event loop) thread, after the tasks handed over
  // before it. Callable from any thread.
  virtual void run_on_main(std::function<void()> task) = 0;

  // Runs `task` on the worker pool; it may block. Callable from any thread.
  virtual void run_in_background(std::function<void()> task) = 0;
};

// Runs `work` (which may block) on the worker pool and hands its result to
// `then` on the main thread. `work` and `then` are moved to a worker, and
// from there `then` and the result, by value, to the main thread; `then` is
// called only there. `app` is held by reference and must outlive both.
template <typename Work, typename Then>
void run_blocking(AppHandle& app, Work work, Then then) {
  app.run_in_background([&app, work = std::move(work), then = std::move(then)]() mutable {
    auto result = work();
    app.run_on_main([then = std::move(then), result = std::move(result)]() mutable {
      then(std::move(result));
    });
  });
}

}  // namespace tidewick::runtime
