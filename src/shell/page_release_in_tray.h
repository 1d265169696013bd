// The page's web content while the window waits in the tray: once the window
// has been hidden for a while with nothing in flight, the web view and its
// processes go, and they come back as the window is shown again. A tray
// program is hidden most of the day; its web stack would otherwise hold
// hundreds of MiB the whole time.
//
// One timer, started on hide and stopped on show; nothing runs while the
// window stays hidden. "In flight" is whatever the page still waits for: a
// bridge call not yet answered (a sign-in, a download, an install, a folder
// picker). A timer that comes due while a call is in flight waits for the
// last answer and then starts again, so that the page has time to act on
// what it was told (a sign-in's answer is followed by start_engine).
#pragma once

#include <chrono>
#include <functional>

namespace tidewick::shell {

class PageReleaseInTray {
 public:
  // The delay in release builds.
  static constexpr std::chrono::milliseconds kDefaultDelay{std::chrono::minutes(2)};

  struct Hooks {
    // Starts the one timer: `due` runs once on the main thread after `delay`,
    // unless cancel comes first. Starting it again replaces the pending one.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> due)> start_timer;
    std::function<void()> cancel_timer;
    // Whether the page waits for anything now.
    std::function<bool()> in_flight;
    // Lets the page's web content go; the window stays, hidden.
    std::function<void()> release;
    // Makes the page's view again with the start page loading, before the
    // window shows.
    std::function<void()> restore;
  };

  PageReleaseInTray(std::chrono::milliseconds delay, Hooks hooks);

  // The window went off the screen (into the tray). Main thread only.
  void window_hidden();
  // The window is about to be shown: its page comes back first if it was
  // let go. Main thread only.
  void window_showing();
  // The last call in flight has been answered. Main thread only.
  void quiet();

  bool released() const { return state_ == State::kReleased; }

 private:
  // The whole delay from now, then due().
  void start_waiting();
  void due();

  enum class State {
    kShown,     // on the screen (or minimized): nothing to do
    kWaiting,   // hidden, the timer runs
    kHeldUp,    // hidden, the timer came due while something was in flight
    kReleased,  // hidden, the page is gone
  };
  std::chrono::milliseconds delay_;
  Hooks hooks_;
  State state_ = State::kShown;
};

// The delay before a hidden window's page is let go: kDefaultDelay, or in
// test builds the milliseconds in $TIDEWICK_TEST_HIDDEN_RELEASE_MS.
std::chrono::milliseconds page_release_delay();

}  // namespace tidewick::shell
