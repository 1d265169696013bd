// What to do when the web view's processes fail: the Launcher lives in the
// tray for days, and a crashed page would otherwise stay a blank window. The
// page is reloaded (or its view made again when the view itself is gone) and
// takes up the state it saved at the Launcher (the screen, the last status,
// an open dialog), with the Engine's latest status held for it. A page that
// keeps failing is left alone and the user is told, rather than reloaded
// forever.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tidewick::shell {

enum class PageFailure {
  kPageProcessExited,        // the process running the page ended: crashed, killed, out of memory
  kPageProcessUnresponsive,  // that process stopped answering
  kViewProcessExited,        // the web view's own process ended and took the view with it
  kViewNotMadeAgain,         // the view could not be made again after kViewProcessExited
  kOther,                    // a helper process, which the web view makes again by itself
};

enum class PageRecoveryAction {
  kNone,
  kReload,        // load the application's start page again in the same view
  kRecreateView,  // close the view, make a new one in the same window, load the start page
  kGiveUp,        // recover no more; tell the user (kPageGivenUpMessage)
};

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  // A failure after this many recoveries within kRecoveryWindow gives up.
  static constexpr int kMaxRecoveries = 3;
  static constexpr std::chrono::seconds kRecoveryWindow{120};
  // A hung page is reported again and again until it answers; reports this
  // soon after a recovery belong to the one being recovered.
  static constexpr std::chrono::seconds kSettleTime{10};
  // A hung page may answer again by itself: it is left alone this long.
  static constexpr std::chrono::seconds kHangBound{30};
  // Reports of a hang further apart than this belong to different hangs: the
  // web view repeats its report every few seconds while the page stays hung.
  static constexpr std::chrono::seconds kHangGap{15};

  // Decides, and logs what failed and what is done about it. Main thread only.
  PageRecoveryAction decide(PageFailure failure, Clock::time_point now);

  // For a web view that reports a hung page again and again for as long as it
  // stays hung: nothing until the hang has lasted kHangBound, then, once for
  // the whole hang, what decide() would do for a hang. A page still hung
  // kHangBound twice over after that (the start page could not be opened in
  // its process) gets a new view, counted as a further failure; one hung that
  // long again in the new view is given up. Every hang thus ends in a page or
  // in the words for the user. Main thread only.
  PageRecoveryAction hang_reported(Clock::time_point now);

  // A new document has begun to load: the page answers again, and a report
  // of a hang after this is a hang of its own. Main thread only.
  void page_answered();

 private:
  PageRecoveryAction count(PageFailure failure, const std::string& what, Clock::time_point now);

  struct Hang {
    Clock::time_point since;
    Clock::time_point last_report;
    std::optional<Clock::time_point> recovered_at;
    bool view_made_again = false;
  };
  std::deque<Clock::time_point> recoveries_;  // within kRecoveryWindow of the last failure
  std::optional<Hang> hang_;
  bool given_up_ = false;
};

inline constexpr std::string_view kPageGivenUpMessage =
    "tidewick 화면이 짧은 시간에 여러 번 비정상 종료되어 더 이상 다시 열지 않습니다. 트레이 "
    "아이콘 메뉴의 \"종료\"로 tidewick을 끝낸 뒤 다시 실행해 주세요.";

}  // namespace tidewick::shell
