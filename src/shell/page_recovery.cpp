#include "shell/page_recovery.h"

#include <string>

#include "common/log.h"

namespace tidewick::shell {
namespace {

constexpr auto kHung = PageFailure::kPageProcessUnresponsive;

std::string_view what_failed(PageFailure failure) {
  switch (failure) {
    case PageFailure::kPageProcessExited:
      return "the page's process ended";
    case PageFailure::kPageProcessUnresponsive:
      return "the page's process stopped answering";
    case PageFailure::kViewProcessExited:
      return "the web view's process ended";
    case PageFailure::kViewNotMadeAgain:
      return "the web view could not be made again";
    case PageFailure::kOther:
      break;
  }
  return "a helper process of the web view failed";
}

}  // namespace

PageRecoveryAction PageRecovery::decide(PageFailure failure, Clock::time_point now) {
  const std::string what(what_failed(failure));
  if (failure == PageFailure::kOther) {
    log::error("page recovery", what + "; the web view recovers it by itself");
    return PageRecoveryAction::kNone;
  }
  if (given_up_) {
    log::error("page recovery", what + "; the page is no longer recovered");
    return PageRecoveryAction::kNone;
  }
  if (failure == PageFailure::kPageProcessUnresponsive && !recoveries_.empty() &&
      now - recoveries_.back() < kSettleTime) {
    return PageRecoveryAction::kNone;
  }
  // A process that ended is no longer hung.
  hang_.reset();
  return count(failure, what, now);
}

PageRecoveryAction PageRecovery::hang_reported(Clock::time_point now) {
  // Once given up, the reports that keep coming every few seconds were said.
  if (given_up_) return PageRecoveryAction::kNone;
  const std::string what(what_failed(kHung));
  if (!hang_ || now - hang_->last_report > kHangGap) {
    hang_ = Hang{
        .since = now, .last_report = now, .recovered_at = std::nullopt, .view_made_again = false};
    log::error("page recovery", what + "; waiting up to " + std::to_string(kHangBound.count()) +
                                    " s for it to answer again");
    return PageRecoveryAction::kNone;
  }
  hang_->last_report = now;
  const auto lasted = [&] {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(now - hang_->since).count());
  };
  if (!hang_->recovered_at) {
    if (now - hang_->since < kHangBound) return PageRecoveryAction::kNone;
    hang_->recovered_at = now;
    return count(PageFailure::kPageProcessUnresponsive, what + " for " + lasted() + " s", now);
  }
  if (now - *hang_->recovered_at < 2 * kHangBound) return PageRecoveryAction::kNone;
  if (hang_->view_made_again) {
    given_up_ = true;
    log::error("page recovery",
               what + " for " + lasted() + " s, also in a view made anew; the page is given up");
    return PageRecoveryAction::kGiveUp;
  }
  // The start page was asked for and never came: the hung process is beyond
  // reach, and a new view has a new one.
  hang_->recovered_at = now;
  hang_->view_made_again = true;
  return count(PageFailure::kViewProcessExited,
               what + " for " + lasted() + " s, also after the start page was asked for", now);
}

void PageRecovery::page_answered() { hang_.reset(); }

PageRecoveryAction PageRecovery::count(PageFailure failure, const std::string& what,
                                       Clock::time_point now) {
  // A long healthy stretch forgets the failures before it.
  while (!recoveries_.empty() && now - recoveries_.front() >= kRecoveryWindow) {
    recoveries_.pop_front();
  }
  if (recoveries_.size() >= static_cast<std::size_t>(kMaxRecoveries)) {
    given_up_ = true;
    log::error("page recovery", what + " again: " + std::to_string(kMaxRecoveries + 1) +
                                    " failures within " + std::to_string(kRecoveryWindow.count()) +
                                    " s; the page is given up");
    return PageRecoveryAction::kGiveUp;
  }
  recoveries_.push_back(now);
  if (failure == PageFailure::kViewProcessExited || failure == PageFailure::kViewNotMadeAgain) {
    log::error("page recovery", what + "; making the view again");
    return PageRecoveryAction::kRecreateView;
  }
  log::error("page recovery", what + "; loading the start page again");
  return PageRecoveryAction::kReload;
}

}  // namespace tidewick::shell
