// The trial of a newly installed release: after an update, the earlier
// release is kept until the new one has shown that it starts, and something
// of the earlier release (outside the new one's process, which may never run
// a line) watches the new Launcher and decides. This is that decision; the
// platform's watcher feeds it what the new Launcher reports over an inherited
// channel and when its process ends, and acts on the verdict.
//
// A release has started when its Launcher shows the page in its window and
// its Engine is still running 30 s after it was started, within 90 s of the
// restart. Ending, crashing, hanging or failing to load before that point, or
// an Engine that ends before its 30 s, fails the trial: the earlier release
// is put back. A Launcher that fails later is not taken back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tidewick::update {

// What the Launcher on trial writes to its watcher, one line each.
inline constexpr std::string_view kTrialShown = "shown";                   // the page shows
inline constexpr std::string_view kTrialEngineStarted = "engine-started";  // its Engine runs
inline constexpr std::string_view kTrialEngineEnded = "engine-ended";      // + " <exit code>"

// The environment variable through which the watcher hands the new Launcher
// its end of the channel (the system's name for it: a descriptor or handle
// number). The Launcher removes it at once, so that nothing it starts sees it.
inline constexpr std::string_view kTrialChannelVariable = "TIDEWICK_RELEASE_TRIAL";

class ReleaseTrial {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds start{std::chrono::seconds(90)};   // from the restart
    std::chrono::milliseconds engine{std::chrono::seconds(30)};  // the Engine's run
  };

  enum class Verdict { kPending, kStarted, kFailed };

  ReleaseTrial(Clock::time_point restarted, Limits limits);
  explicit ReleaseTrial(Clock::time_point restarted) : ReleaseTrial(restarted, Limits{}) {}

  // One line from the Launcher on trial (without its line feed). Lines it
  // does not know are passed over: a later release may say more.
  void report(std::string_view line, Clock::time_point now);

  // The Launcher's process ended, or could not be started or loaded; `how`
  // says which ("ended with exit code 1", "crashed (signal 11)").
  void launcher_ended(std::string_view how, Clock::time_point now);

  // Lets the time limits act; call at deadline().
  void tick(Clock::time_point now);

  // When tick must be called next; nothing once the trial is decided.
  std::optional<Clock::time_point> deadline() const;

  Verdict verdict() const { return verdict_; }

  // What was seen, for the log: "the page showed after 1.2 s; its Engine
  // ended with exit code 3 after 4.0 s".
  std::string seen() const { return seen_; }

 private:
  void note(std::string text, Clock::time_point now);
  void fail(std::string text, Clock::time_point now);

  Clock::time_point restarted_;
  Limits limits_;
  Verdict verdict_ = Verdict::kPending;
  bool shown_ = false;
  std::optional<Clock::time_point> engine_started_;
  std::string seen_;
};

// The limits a watcher applies: 90 s and 30 s; in test builds whatever
// $TIDEWICK_TEST_TRIAL_LIMITS_MS says ("<start>,<engine>" in milliseconds).
ReleaseTrial::Limits trial_limits();

}  // namespace tidewick::update
