#include "update/release_trial.h"

namespace tidewick::update {

ReleaseTrial::ReleaseTrial(Clock::time_point start, Limits limits)
    : start_(start), limits_(limits) {}

void ReleaseTrial::note(std::string_view what, Clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  if (!seen_.empty()) seen_ += "; ";
  seen_ += std::string(what) + " after " + std::to_string(ms) + " ms";
}

void ReleaseTrial::report(std::string_view line, Clock::time_point now) {
  if (verdict_ != Verdict::kPending) return;
  if (line == "shown") {
    if (!shown_) note("its page showed", now);
    shown_ = true;
  } else if (line == "engine-started") {
    note("its Engine started", now);
    engine_started_ = now;
  } else if (line.starts_with("engine-ended")) {
    note("its Engine ended (" + std::string(line.substr(line.find(' ') + 1)) + ")", now);
    verdict_ = Verdict::kFailed;
    return;
  } else {
    note("an unknown line \"" + std::string(line.substr(0, 80)) + "\"", now);
  }
  decide(now);
}

void ReleaseTrial::launcher_ended(std::string_view description, Clock::time_point now) {
  if (verdict_ != Verdict::kPending) return;
  note("its Launcher " + std::string(description), now);
  verdict_ = Verdict::kFailed;
}

void ReleaseTrial::tick(Clock::time_point now) { decide(now); }

void ReleaseTrial::decide(Clock::time_point now) {
  if (verdict_ != Verdict::kPending) return;
  if (shown_ && engine_started_ && now - *engine_started_ >= limits_.engine_runs) {
    note("its Engine still ran", now);
    verdict_ = Verdict::kStarted;
  } else if (now - start_ >= limits_.start_within) {
    note("it had not started", now);
    verdict_ = Verdict::kFailed;
  }
}

std::optional<ReleaseTrial::Clock::time_point> ReleaseTrial::deadline() const {
  if (verdict_ != Verdict::kPending) return std::nullopt;
  auto at = start_ + limits_.start_within;
  if (engine_started_ && *engine_started_ + limits_.engine_runs < at) {
    at = *engine_started_ + limits_.engine_runs;
  }
  return at;
}

}  // namespace tidewick::update
