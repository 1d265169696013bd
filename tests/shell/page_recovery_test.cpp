/*
 * Feeds scripted sequences of page failures, hang reports and page loads to PageRecovery and
 * checks the action chosen at each step. The cases are a table of steps whose times are offsets
 * from one clock reading, so minutes of failures are played through without waiting. Each step
 * goes to decide(), hang_reported() or page_answered(), in table order, on an object that lives
 * for one case. The log lines of all the cases gather in one list, which is searched after the
 * last case.
 */
#include "shell/page_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"

namespace tidewick::shell {
namespace {

using Action = PageRecoveryAction;
using Failure = PageFailure;
using std::chrono::seconds;

constexpr auto kExited = Failure::kPageProcessExited;
// Passed to decide(), this gets a reload at once, as at 0 s in the table. A kHangReport step goes
// to hang_reported() instead, where the reload comes only once the hang has lasted 30 s.
constexpr auto kHung = Failure::kPageProcessUnresponsive;
constexpr auto kViewGone = Failure::kViewProcessExited;

// A hang as the web view reports it while it lasts: again every few seconds.
constexpr std::nullopt_t kHangReport = std::nullopt;

struct Step {
  // Steps run in the order written and are not sorted, so the times within a case must not go
  // backwards.
  seconds at;                      // since the Launcher started
  std::optional<Failure> failure;  // kHangReport: hang_reported()
  Action expected;
  // When set, `failure` and `expected` are ignored: page_answered() takes no time and its effect
  // shows only in later steps.
  bool answered = false;  // instead: a new document began to load (page_answered())
};

// A new document began to load at `at`.
Step answered(int at) { return {seconds(at), kHangReport, Action::kNone, true}; }

// Reports of one hang every 5 s from `from` to `to`, none of them acted on.
std::vector<Step> hang_reports(int from, int to) {
  // Both ends are included when the span is a multiple of 5: (0, 25) gives six reports, at 0, 5,
  // 10, 15, 20 and 25. The report at 30 is the one acted on, so a case writes it as a step of its
  // own.
  std::vector<Step> steps;
  for (int at = from; at <= to; at += 5) steps.push_back({seconds(at), kHangReport, Action::kNone});
  return steps;
}

// Puts the parts end to end in argument order, so that runs of hang reports and single steps can
// be mixed in one case.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(PageRecovery, ReloadsOrRemakesTheView_GivesUpOnRepeatedFailures_AndForgetsOldOnes) {
  // Three failures within 120 s are recovered and the fourth gives up: 0, 30, 60, then 119. A hang
  // counts once, when it is acted on: with the reload at 30, the exits at 61 and 62 are the second
  // and third, and 63 gives up. The 30 s run from the first report of a hang, so reports from 26
  // lead to a reload at 56. Without a new document after that reload, the next step comes 60 s
  // later, at 90; with one at 32, reports from 35 are a new hang, acted on at 65.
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
      {"a hang reported every 5 s for 60 s is recovered once, after the bound",
       join({hang_reports(0, 25),
             {{seconds(30), kHangReport, Action::kReload}},
             hang_reports(35, 60),
             // It answered again; the next failures count from the second.
             {{seconds(61), kExited, Action::kReload},
              {seconds(62), kExited, Action::kReload},
              {seconds(63), kExited, Action::kGiveUp}}})},
      {"a hang that ends before the bound is left alone; one after a quiet gap is a new one",
       join({hang_reports(0, 10),
             hang_reports(26, 51),  // 16 s without a report: a new hang
             {{seconds(56), kHangReport, Action::kReload}}})},
      {"a page that ended during a hang ends the hang",
       join({hang_reports(0, 5),
             {{seconds(6), kExited, Action::kReload}},
             hang_reports(10, 35),
             {{seconds(40), kHangReport, Action::kReload}}})},
      {"hangs count toward giving up like other failures, and after it nothing is done",
       join({{{seconds(0), kExited, Action::kReload},
              {seconds(1), kExited, Action::kReload},
              {seconds(2), kViewGone, Action::kRecreateView}},
             hang_reports(3, 28),
             {{seconds(33), kHangReport, Action::kGiveUp}},
             hang_reports(38, 43)})},
      {"a page that loads again and soon hangs again has a hang of its own",
       join({hang_reports(0, 25),
             {{seconds(30), kHangReport, Action::kReload}, answered(32)},
             hang_reports(35, 60),
             {{seconds(65), kHangReport, Action::kReload}}})},
      {"a hang that outlasts the start page gets a new view, and then the words for the user",
       join({hang_reports(0, 25),
             {{seconds(30), kHangReport, Action::kReload}},
             hang_reports(35, 85),
             {{seconds(90), kHangReport, Action::kRecreateView}},
             hang_reports(95, 145),
             {{seconds(150), kHangReport, Action::kGiveUp}},
             hang_reports(155, 400)})},
      {"a view that cannot be made again is tried again, and counts",
       {{seconds(0), kViewGone, Action::kRecreateView},
        {seconds(1), Failure::kViewNotMadeAgain, Action::kRecreateView},
        {seconds(2), Failure::kViewNotMadeAgain, Action::kRecreateView},
        {seconds(3), Failure::kViewNotMadeAgain, Action::kGiveUp}}},
      {"helper processes never count",
       {{seconds(0), Failure::kOther, Action::kNone},
        {seconds(0), Failure::kOther, Action::kNone},
        {seconds(0), Failure::kOther, Action::kNone},
        {seconds(0), Failure::kOther, Action::kNone},
        {seconds(1), kExited, Action::kReload}}},
  };
  std::vector<std::string> log;
  // The sink holds a reference to `log`, so the previous sink has to be put back before this
  // function returns.
  const auto previous = log::set_sink([&](const log::Record& r) {
    log.push_back(std::string(r.part) + ": " + std::string(r.message));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, because remembered failures, and above all having given up, would change
    // the answers of the next case.
    PageRecovery recovery;
    const auto start = PageRecovery::Clock::now();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      const auto at = start + step.at;
      // Checked first: an answered step also has an empty `failure` and would otherwise be taken
      // for a hang report.
      if (step.answered) {
        recovery.page_answered();
        continue;
      }
      // A mismatch does not stop the test, so the remaining steps still run and the sink is still
      // restored below.
      EXPECT_EQ(step.failure ? recovery.decide(*step.failure, at) : recovery.hang_reported(at),
                step.expected);
    }
  }
  log::set_sink(previous);
  // Every recovery is in the log, with what failed.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the page's process ended; loading the start page again"),
            log.end());
  // The whole line is compared, the "page recovery" part included, so rewording a message in the
  // code under test fails here.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the web view's process ended; making the view again"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the page's process ended again: 4 failures within 120 s; "
                      "the page is given up"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the page's process stopped answering; waiting up to 30 s "
                      "for it to answer again"),
            log.end());
  // Comes from the kHangReport cases, such as the one with reports from 0 and a reload at 30.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "page recovery: the page's process stopped answering for 30 s; loading the "
                      "start page again"),
            log.end());
}

}  // namespace
}  // namespace tidewick::shell
