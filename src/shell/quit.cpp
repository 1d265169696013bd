#include "shell/quit.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/log.h"
#include "engine/engine_commands.h"
#include "ports/installer.h"
#include "runtime/app_handle.h"
#include "runtime/main_thread.h"
#include "shell/window_behaviour.h"

namespace tidewick::shell {

namespace {

// When the time a quit lets an install take runs out; main thread only.
std::optional<std::chrono::steady_clock::time_point>& install_wait_deadline() {
  static std::optional<std::chrono::steady_clock::time_point> deadline;
  return deadline;
}

}  // namespace

std::chrono::steady_clock::duration install_wait_left() {
  runtime::assert_main_thread();
  const auto& deadline = install_wait_deadline();
  if (!deadline) return kInstallWaitAtMost;
  return std::max(*deadline - std::chrono::steady_clock::now(),
                  std::chrono::steady_clock::duration::zero());
}

void Quit::now() {
  runtime::assert_main_thread();
  // A quit already under way (an install it waits for, or an exit the loop
  // has yet to reach) is the one quit.
  if (begun_) return;
  begun_ = true;
  // An Engine that is gone or not reading cannot hold up the exit.
  (void)engine::send_to_engine(engine_, engine::bare_command("quit"));
  if (!platform::install_running()) return shell_.request_exit(0);
  // An update that is putting files in place ends (or is taken back) first,
  // within a bound counted from this quit; past a moment the window says why
  // it is still there.
  if (!install_wait_deadline()) {
    install_wait_deadline() = std::chrono::steady_clock::now() + kInstallWaitAtMost;
  }
  runtime::run_blocking(
      shell_, [] { return platform::wait_for_installs(kInstallMoment); },
      [&shell = shell_, page = page_](bool ended) {
        if (ended) return shell.request_exit(0);
        show_main_window(shell, page);
        shell.emit(kUpdateFinishingEvent, "null");
        runtime::run_blocking(
            shell,
            [left = install_wait_left()] {
              return platform::wait_for_installs(
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
            },
            [&shell](bool) { shell.request_exit(0); });
      });
}

void Quit::at_session_end(std::string_view why) {
  runtime::assert_main_thread();
  if (session_ending_) return;
  session_ending_ = true;
  log::info("quit", std::string(why) + ": the Launcher quits as 종료 does");
  now();
  // Also when "종료" came first: its line may still wait in the queue.
  if (!engine::flush_to_engine(engine_, kQuitLineWaitAtMost)) {
    log::info("quit", "no Engine took the quit line: none runs, it has ended, or it does not read");
  }
}

}  // namespace tidewick::shell
