#include "update/release_trial.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "config/build_settings.h"

namespace tidewick::update {
namespace {

std::string seconds_since(ReleaseTrial::Clock::time_point from,
                          ReleaseTrial::Clock::time_point to) {
  const double seconds = std::chrono::duration<double>(to - from).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
  return text;
}

}  // namespace

ReleaseTrial::ReleaseTrial(Clock::time_point restarted, Limits limits)
    : restarted_(restarted), limits_(limits) {}

void ReleaseTrial::note(std::string text, Clock::time_point now) {
  if (!seen_.empty()) seen_ += "; ";
  seen_ += text + " after " + seconds_since(restarted_, now);
}

void ReleaseTrial::fail(std::string text, Clock::time_point now) {
  note(std::move(text), now);
  verdict_ = Verdict::kFailed;
}

void ReleaseTrial::report(std::string_view line, Clock::time_point now) {
  tick(now);
  if (verdict_ != Verdict::kPending) return;
  if (line == kTrialShown) {
    if (!shown_) note("the page showed", now);
    shown_ = true;
  } else if (line == kTrialEngineStarted) {
    if (!engine_started_) note("its Engine started", now);
    if (!engine_started_) engine_started_ = now;
  } else if (line.substr(0, kTrialEngineEnded.size()) == kTrialEngineEnded &&
             (line.size() == kTrialEngineEnded.size() || line[kTrialEngineEnded.size()] == ' ')) {
    std::string_view code = line.substr(kTrialEngineEnded.size());
    if (!code.empty()) code.remove_prefix(1);
    fail(code.empty() ? std::string("its Engine ended")
                      : "its Engine ended with exit code " + std::string(code),
         now);
  }
  tick(now);
}

void ReleaseTrial::launcher_ended(std::string_view how, Clock::time_point now) {
  tick(now);
  if (verdict_ != Verdict::kPending) return;
  fail("the Launcher " + std::string(how), now);
}

void ReleaseTrial::tick(Clock::time_point now) {
  if (verdict_ != Verdict::kPending) return;
  const Clock::time_point limit = restarted_ + limits_.start;
  if (shown_ && engine_started_) {
    const Clock::time_point proven = *engine_started_ + limits_.engine;
    if (proven <= limit && now >= proven) {
      verdict_ = Verdict::kStarted;
      return;
    }
  }
  if (now >= limit) {
    std::string missing =
        !shown_ ? "the page had not shown"
        : !engine_started_
            ? "its Engine had not started"
            : "its Engine had not run " + seconds_since({}, Clock::time_point{} + limits_.engine);
    fail("not started in time: " + missing, now);
  }
}

std::optional<ReleaseTrial::Clock::time_point> ReleaseTrial::deadline() const {
  if (verdict_ != Verdict::kPending) return std::nullopt;
  Clock::time_point next = restarted_ + limits_.start;
  if (shown_ && engine_started_) next = std::min(next, *engine_started_ + limits_.engine);
  return next;
}

ReleaseTrial::Limits trial_limits() {
  ReleaseTrial::Limits limits;
  if constexpr (build::kTestSeams) {
    if (const char* text = std::getenv("TIDEWICK_TEST_TRIAL_LIMITS_MS")) {
      const std::string_view value(text);
      const auto comma = value.find(',');
      long long start = 0, engine = 0;
      if (comma == std::string_view::npos) return limits;
      const char* middle = value.data() + comma;
      const char* end = value.data() + value.size();
      const auto first = std::from_chars(value.data(), middle, start);
      const auto second = std::from_chars(middle + 1, end, engine);
      if (first.ec == std::errc() && first.ptr == middle && second.ec == std::errc() &&
          second.ptr == end && start > 0 && engine >= 0) {
        limits.start = std::chrono::milliseconds(start);
        limits.engine = std::chrono::milliseconds(engine);
      }
    }
  }
  return limits;
}

}  // namespace tidewick::update
