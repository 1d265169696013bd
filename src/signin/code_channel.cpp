/*
 * Hands one string from one thread to another through a heap state that both ends share, so it
 * outlives whichever end goes first. A mutex guards the fields. Sending a value or dropping the
 * sender wakes a waiting receiver, while dropping the receiver makes later sends fail.
 */
#include "signin/code_channel.h"

#include <condition_variable>
#include <mutex>

namespace tidewick::signin {
namespace detail {

struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace detail

CodeSender::~CodeSender() {
  if (!state_) return;  // moved from
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->changed.notify_all();
}

bool CodeSender::send(std::string value) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone || state_->value) return false;
    state_->value = std::move(value);
  }
  state_->changed.notify_all();
  return true;
}

CodeReceiver::~CodeReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->value.reset();  // nobody will read it
}

std::optional<std::string> CodeReceiver::receive_for(std::chrono::milliseconds limit) {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  // The predicate is tested before sleeping, so a value sent earlier is not missed; one sent just
  // before the sender went away is still returned.
  state_->changed.wait_for(lock, limit, [&] { return state_->value || state_->sender_gone; });
  return std::exchange(state_->value, std::nullopt);
}

std::pair<CodeSender, CodeReceiver> make_code_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {CodeSender(state), CodeReceiver(state)};
}

}  // namespace tidewick::signin
