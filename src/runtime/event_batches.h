// Events on their way to the main thread, in batches: a burst of events costs
// one hand-over and one script in the page per batch rather than one each,
// so the window keeps answering while the Engine pours out lines. Order is
// kept: events only join a batch that no main-thread task was posted after.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tidewick::runtime {

struct PageEvent {
  std::string event;
  std::string payload_json;
};

class EventBatches {
 public:
  // At most this many events go in one batch.
  static constexpr std::size_t kMaxBatch = 1000;

  // Any thread. When the event begins a batch, `post_flush` runs (under the
  // lock, so that no task can be posted between) and must post one flush to
  // the main thread, which takes the batch.
  void add(PageEvent event, const std::function<void()>& post_flush);

  // Any thread: runs `post_task`, which posts a task to the main thread;
  // later events go in a batch after it.
  void seal_then(const std::function<void()>& post_task);

  // Main thread: the oldest batch, in order.
  std::vector<PageEvent> take();

 private:
  std::mutex mutex_;
  std::deque<std::vector<PageEvent>> batches_;
  bool open_ = false;  // whether the newest batch may take more events
};

}  // namespace tidewick::runtime
