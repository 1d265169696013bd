/*
 * A mutex guards a queue of batches; each batch begun posts one flush, and each flush takes one
 * batch from the front.
 */
#include "runtime/event_batches.h"

namespace tidewick::runtime {

void EventBatches::add(PageEvent event, const std::function<void()>& post_flush) {
  std::lock_guard lock(mutex_);
  // With 1000 events in the newest batch, the next one begins a second batch and posts a second
  // flush.
  const bool begin = !open_ || batches_.empty() || batches_.back().size() >= kMaxBatch;
  if (begin) batches_.emplace_back();
  batches_.back().push_back(std::move(event));
  open_ = true;
  if (begin) post_flush();
}

void EventBatches::seal_then(const std::function<void()>& post_task) {
  std::lock_guard lock(mutex_);
  open_ = false;
  post_task();
}

std::vector<PageEvent> EventBatches::take() {
  std::lock_guard lock(mutex_);
  if (batches_.empty()) return {};
  std::vector<PageEvent> batch = std::move(batches_.front());
  batches_.pop_front();
  if (batches_.empty()) open_ = false;
  return batch;
}

}  // namespace tidewick::runtime
