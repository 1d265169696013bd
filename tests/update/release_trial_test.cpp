// The trial of a new release, as its watcher decides it from what the new
// Launcher reports and when its process ends: timelines of releases that
// start and of releases that do not.
#include "update/release_trial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewick::update {
namespace {

using Clock = ReleaseTrial::Clock;
using std::chrono::seconds;

// One thing that happens at `at` seconds after the restart: a line from the
// Launcher, its end ("end:<how>"), or only the watcher looking ("tick").
struct Step {
  // Steps are fed in the order listed and are not sorted, so times must not go backwards; several
  // may share a second.
  int at;
  std::string what;
};

struct Outcome {
  ReleaseTrial::Verdict verdict;
  std::string seen;
};

// Plays the steps into a trial with its default limits. Time is passed in with each call, so 90
// seconds of trial take no real time, and t0 can be any fixed point.
Outcome run(const std::vector<Step>& steps) {
  const Clock::time_point t0{};
  ReleaseTrial trial(t0);
  for (const auto& step : steps) {
    const auto now = t0 + seconds(step.at);
    if (step.what == "tick") {
      trial.tick(now);
    } else if (step.what.rfind("end:", 0) == 0) {
      // The four characters of "end:" are cut off, leaving the text the trial quotes.
      // "engine-ended 3" does not begin with "end:", so it goes in as a report.
      trial.launcher_ended(step.what.substr(4), now);
    } else {
      trial.report(step.what, now);
    }
  }
  return {trial.verdict(), trial.seen()};
}

// Both the page and 30 s of the Engine are needed within 90 s. An Engine started at 1 has run 29 s
// at the tick at 30, so the trial is pending; with the page at 40, that report alone decides,
// without a tick. An Engine started at 70 has run only 20 s at 90, and the later tick at 100, when
// it would have its 30, cannot undo the failure.
TEST(ReleaseTrialTest, DecidesFromWhatTheLauncherReportsAndWhenItEnds) {
  using V = ReleaseTrial::Verdict;
  const struct {
    const char* why;
    std::vector<Step> steps;
    V verdict;
    const char* seen_part;
  } cases[] = {
      {"shows its page and its Engine runs 30 s",
       {{0, "engine-started"}, {2, "shown"}, {30, "tick"}},
       V::kStarted,
       "the page showed after 2.0 s"},
      {"the page shows after the Engine's 30 s",
       {{1, "engine-started"}, {40, "shown"}},
       V::kStarted,
       "its Engine started after 1.0 s"},
      {"not yet: the Engine has run 29 s",
       {{1, "engine-started"}, {2, "shown"}, {30, "tick"}},
       V::kPending,
       ""},
      {"exits at once",
       {{0, "end:ended with exit code 0"}},
       V::kFailed,
       "the Launcher ended with exit code 0 after 0.0 s"},
      {"cannot be loaded",
       {{0, "end:could not be started: Exec format error"}},
       V::kFailed,
       "could not be started"},
      {"crashes after showing its page",
       {{0, "engine-started"}, {3, "shown"}, {5, "end:crashed (signal 11)"}},
       V::kFailed,
       "the Launcher crashed (signal 11) after 5.0 s"},
      {"hangs with no window",
       {{0, "engine-started"}, {90, "tick"}},
       V::kFailed,
       "not started in time: the page had not shown"},
      {"shows its window but no Engine starts",
       {{1, "shown"}, {90, "tick"}},
       V::kFailed,
       "its Engine had not started"},
      {"its Engine dies",
       {{0, "engine-started"}, {2, "shown"}, {9, "engine-ended 3"}},
       V::kFailed,
       "its Engine ended with exit code 3 after 9.0 s"},
      {"its Engine starts too late to prove itself within 90 s",
       {{1, "shown"}, {70, "engine-started"}, {90, "tick"}, {100, "tick"}},
       V::kFailed,
       "its Engine had not run 30.0 s"},
      {"what happens after the verdict changes nothing",
       {{0, "engine-started"},
        {1, "shown"},
        {31, "tick"},
        {32, "engine-ended 1"},
        {33, "end:crashed (signal 6)"}},
       V::kStarted,
       ""},
      {"lines it does not know are passed over",
       {{0, "engine-started"}, {0, "engine-startedx"}, {1, "hello"}, {1, "shown"}, {30, "tick"}},
       V::kStarted,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto outcome = run(c.steps);
    EXPECT_EQ(outcome.verdict, c.verdict) << outcome.seen;
    // An empty part is found in any text, so those cases check the verdict alone.
    EXPECT_NE(outcome.seen.find(c.seen_part), std::string::npos) << outcome.seen;
  }
}

// Until both signs are there, the start limit is the next moment that counts. Once the page has
// shown, it is the Engine's start plus its limit, 5 + 30 = 35, and a tick at exactly that second
// is enough. After the verdict there is nothing left to wait for.
TEST(ReleaseTrialTest, TheDeadlineIsTheNextMomentThatCanDecide) {
  const Clock::time_point t0{};
  ReleaseTrial trial(t0, {.start = seconds(90), .engine = seconds(30)});
  EXPECT_EQ(trial.deadline(), t0 + seconds(90));
  trial.report("engine-started", t0 + seconds(5));
  EXPECT_EQ(trial.deadline(), t0 + seconds(90)) << "the page has not shown";
  trial.report("shown", t0 + seconds(6));
  EXPECT_EQ(trial.deadline(), t0 + seconds(35));
  trial.tick(t0 + seconds(35));
  EXPECT_EQ(trial.verdict(), ReleaseTrial::Verdict::kStarted);
  EXPECT_EQ(trial.deadline(), std::nullopt);
}

}  // namespace
}  // namespace tidewick::update
