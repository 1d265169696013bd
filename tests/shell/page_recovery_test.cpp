#include "shell/page_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"

namespace tidewick::shell {
namespace {

using Action = PageRecoveryAction;
using Failure = PageFailure;
using std::chrono::seconds;

constexpr auto kExited = Failure::kPageProcessExited;
constexpr auto kHung = Failure::kPageProcessUnresponsive;
constexpr auto kViewGone = Failure::kViewProcessExited;

struct Step {
  seconds at;  // since the Launcher started
  Failure failure;
  Action expected;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(PageRecovery, ReloadsOrRemakesTheView_GivesUpOnRepeatedFailures_AndForgetsOldOnes) {
  const std::vector<Case> cases = {
      {"each kind once",
       {{seconds(0), kExited, Action::kReload},
        {seconds(200), kHung, Action::kReload},
        {seconds(400), kViewGone, Action::kRecreateView},
        {seconds(600), Failure::kOther, Action::kNone}}},
      {"a fourth failure within the window gives up, once; nothing is recovered after",
       {{seconds(0), kExited, Action::kReload},
        {seconds(30), kViewGone, Action::kRecreateView},
        {seconds(60), kExited, Action::kReload},
        {seconds(119), kExited, Action::kGiveUp},
        {seconds(120), kExited, Action::kNone},
        {seconds(10000), kViewGone, Action::kNone}}},
      {"a long healthy time forgets the failures before it",
       {{seconds(0), kExited, Action::kReload},
        {seconds(1), kExited, Action::kReload},
        {seconds(2), kExited, Action::kReload},
        {seconds(200), kExited, Action::kReload},  // the three before are forgotten
        {seconds(201), kExited, Action::kReload},
        {seconds(202), kExited, Action::kReload},
        {seconds(203), kExited, Action::kGiveUp}}},
      {"a hang reported again while its reload settles is the same hang",
       {{seconds(0), kHung, Action::kReload},
        {seconds(3), kHung, Action::kNone},
        {seconds(6), kHung, Action::kNone},
        {seconds(10), kHung, Action::kReload},
        {seconds(11), kExited, Action::kReload}}},
      {"helper processes never count",
       {{seconds(0), Failure::kOther, Action::kNone},
        {seconds(0), Failure::kOther, Action::kNone},
        {seconds(0), Failure::kOther, Action::kNone},
        {seconds(0), Failure::kOther, Action::kNone},
        {seconds(1), kExited, Action::kReload}}},
  };
  std::vector<std::string> log;
  const auto previous = log::set_sink([&](const log::Record& r) { log.emplace_back(r.message); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRecovery recovery;
    const auto start = PageRecovery::Clock::now();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      EXPECT_EQ(recovery.decide(step.failure, start + step.at), step.expected);
    }
  }
  log::set_sink(previous);
  // Every recovery is in the log, with what failed.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the page's process ended; reloading the page"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the web view's process ended; making the view again"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the page's process ended again: 4 failures within 120 s; "
                      "the page is given up"),
            log.end());
}

}  // namespace
}  // namespace tidewick::shell
