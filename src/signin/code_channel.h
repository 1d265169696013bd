// The one-message channel between an attempt's callback thread (sender) and
// the waiting sign-in flow (receiver): one string, sent at most once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tidewick::signin {

namespace detail {
struct ChannelState;
}

class CodeSender {
 public:
  explicit CodeSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  CodeSender(CodeSender&&) noexcept = default;
  CodeSender& operator=(CodeSender&&) = delete;
  ~CodeSender();  // without a send, the receiver learns that nothing will come

  // Delivers the value; false when the receiver is gone or a value was sent already.
  bool send(std::string value);

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class CodeReceiver {
 public:
  explicit CodeReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  CodeReceiver(CodeReceiver&&) noexcept = default;
  CodeReceiver& operator=(CodeReceiver&&) = delete;
  ~CodeReceiver();

  // The value, or nothing when `limit` passed or the sender went away
  // without sending.
  std::optional<std::string> receive_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<CodeSender, CodeReceiver> make_code_channel();

}  // namespace tidewick::signin
