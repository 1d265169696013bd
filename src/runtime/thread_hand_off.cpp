/*
 * Events and main-thread tasks pass through the same lock, which fixes their order; background
 * work goes straight to the pool.
 */
#include "runtime/thread_hand_off.h"

#include <utility>

namespace tidewick::runtime {

ThreadHandOff::ThreadHandOff(PostToMain post_to_main, Deliver deliver, std::size_t workers)
    : post_to_main_(std::move(post_to_main)), deliver_(std::move(deliver)), workers_(workers) {}

ThreadHandOff::~ThreadHandOff() = default;

void ThreadHandOff::emit(std::string_view event, std::string payload_json) {
  events_.add({std::string(event), std::move(payload_json)},
              [this] { post_to_main_([this] { deliver_(events_.take()); }); });
}

void ThreadHandOff::run_on_main(std::function<void()> task) {
  // The post happens under the batch lock: a task run on the spot that emitted an event would lock
  // the same mutex again.
  events_.seal_then([&] { post_to_main_(std::move(task)); });
}

void ThreadHandOff::run_in_background(std::function<void()> task) {
  workers_.post(std::move(task));
}

}  // namespace tidewick::runtime
