#include "shell/page_release_in_tray.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "config/build_settings.h"
#include "runtime/main_thread.h"

namespace tidewick::shell {

PageReleaseInTray::PageReleaseInTray(std::chrono::milliseconds delay, Hooks hooks)
    : delay_(delay), hooks_(std::move(hooks)) {}

void PageReleaseInTray::window_hidden() {
  runtime::assert_main_thread();
  if (state_ != State::kShown) return;
  start_waiting();
}

void PageReleaseInTray::window_showing() {
  runtime::assert_main_thread();
  const State was = std::exchange(state_, State::kShown);
  if (was == State::kWaiting) hooks_.cancel_timer();
  if (was == State::kReleased) {
    log::info("page", "the window is shown again: its page is made again");
    hooks_.restore();
  }
}

void PageReleaseInTray::quiet() {
  runtime::assert_main_thread();
  if (state_ != State::kHeldUp) return;
  start_waiting();
}

void PageReleaseInTray::start_waiting() {
  state_ = State::kWaiting;
  hooks_.start_timer(delay_, [this] { due(); });
}

void PageReleaseInTray::due() {
  runtime::assert_main_thread();
  if (state_ != State::kWaiting) return;
  if (hooks_.in_flight()) {
    state_ = State::kHeldUp;
    return;
  }
  state_ = State::kReleased;
  log::info("page", "the window has been hidden for " + std::to_string(delay_.count()) +
                        " ms: its page is let go until it is shown again");
  hooks_.release();
}

std::chrono::milliseconds page_release_delay() {
  if constexpr (build::kTestSeams) {
    if (const char* text = std::getenv("TIDEWICK_TEST_HIDDEN_RELEASE_MS")) {
      const std::string_view value(text);
      long long ms = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (error == std::errc() && end == value.data() + value.size() && ms >= 0) {
        return std::chrono::milliseconds(ms);
      }
    }
  }
  return PageReleaseInTray::kDefaultDelay;
}

}  // namespace tidewick::shell
