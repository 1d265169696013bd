// The Launcher's quit: from the tray's "종료" and at the end of the user's
// session. The Engine is told "quit", an install under way in this process
// ends first (within a bound), then the event loop ends.
#pragma once

#include <chrono>
#include <string_view>

#include "engine/engine_link.h"
#include "shell/page_release_in_tray.h"
#include "shell/window_shell.h"

namespace tidewick::shell {

// A quit during an install waits for it this long before the window says so
// (the page's "update-finishing" event), and at most kInstallWaitAtMost.
inline constexpr std::chrono::milliseconds kInstallMoment{500};
inline constexpr std::chrono::seconds kInstallWaitAtMost{30};
inline constexpr std::string_view kUpdateFinishingEvent = "update-finishing";
inline constexpr std::chrono::seconds kQuitLineWaitAtMost{2};

// One Launcher's quit, from whichever asks first: the tray's "종료" or the
// end of the session. Later asks add nothing: the Engine hears "quit" once,
// and an install is waited for once. Main thread only.
class Quit {
 public:
  Quit(WindowShell& shell, engine::EngineState& engine, PageReleaseInTray* page = nullptr)
      : shell_(shell), engine_(engine), page_(page) {}
  Quit(const Quit&) = delete;
  Quit& operator=(const Quit&) = delete;

  // The quit step: tells the Engine "quit" (any error ignored), then asks
  // the shell to exit with code 0. Does not wait for the Engine; an update
  // being installed in this process is let end first (see above).
  void now();

  // The end of the user's session (ShellHandlers::session_end): the Launcher
  // quits as "종료" does, an install in progress included. The system may
  // end the process as soon as this returns, so it returns once the Engine's
  // "quit" sits in its pipe, or after kQuitLineWaitAtMost for an Engine that
  // does not read. A second signal changes nothing.
  void at_session_end(std::string_view why);

 private:
  WindowShell& shell_;
  engine::EngineState& engine_;
  PageReleaseInTray* page_;
  bool begun_ = false;
  bool session_ending_ = false;
};

// What is left of the time an install may take before the Launcher ends: all
// of kInstallWaitAtMost until a quit has begun to wait, then what that quit's
// wait has not used, so that the Launcher never waits twice. Main thread only.
std::chrono::steady_clock::duration install_wait_left();

}  // namespace tidewick::shell
