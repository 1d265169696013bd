// Whether a release that was just installed has started: what the watcher of
// the new Launcher decides from the lines that Launcher writes and from its
// end. Pure: the watcher gives the times.
//
// It has started once its page showed in its window (or in the tray, for a
// start with the window hidden) and its Engine still runs 30 s after it was
// started. It has failed when its Launcher ended, or could not be started,
// before that; when its Engine ended before those 30 s; or when it has not
// started within 90 s of the trial's start.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tidewick::update {

struct TrialLimits {
  std::chrono::milliseconds engine_runs{30'000};   // the Engine's time alive after its start
  std::chrono::milliseconds start_within{90'000};  // from the trial's start to the verdict
};

class ReleaseTrial {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = TrialLimits;
  enum class Verdict { kPending, kStarted, kFailed };

  explicit ReleaseTrial(Clock::time_point start, Limits limits = {});

  // A line the new Launcher wrote: "shown", "engine-started",
  // "engine-ended <status>"; anything else is noted and ignored.
  void report(std::string_view line, Clock::time_point now);
  // The new Launcher's process ended, or could not be started.
  void launcher_ended(std::string_view description, Clock::time_point now);
  void tick(Clock::time_point now);

  // When to tick again; nothing once decided.
  std::optional<Clock::time_point> deadline() const;
  Verdict verdict() const { return verdict_; }
  // What was seen, for the log.
  const std::string& seen() const { return seen_; }

 private:
  void note(std::string_view what, Clock::time_point now);
  void decide(Clock::time_point now);

  Clock::time_point start_;
  Limits limits_;
  bool shown_ = false;
  std::optional<Clock::time_point> engine_started_;
  Verdict verdict_ = Verdict::kPending;
  std::string seen_;
};

}  // namespace tidewick::update
