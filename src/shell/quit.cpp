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

void quit_launcher(WindowShell& shell, engine::EngineState& engine, PageReleaseInTray* page) {
  runtime::assert_main_thread();
  // An Engine that is gone or not reading cannot hold up the exit.
  (void)engine::send_to_engine(engine, engine::bare_command("quit"));
  if (!platform::install_running()) return shell.request_exit(0);
  // An update that is putting files in place ends (or is taken back) first,
  // within a bound counted from this quit; past a moment the window says why
  // it is still there.
  if (!install_wait_deadline()) {
    install_wait_deadline() = std::chrono::steady_clock::now() + kInstallWaitAtMost;
  }
  runtime::run_blocking(
      shell, [] { return platform::wait_for_installs(kInstallMoment); },
      [&shell, page](bool ended) {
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

void quit_at_session_end(WindowShell& shell, engine::EngineState& engine, std::string_view why,
                         PageReleaseInTray* page) {
  runtime::assert_main_thread();
  static bool ending = false;
  if (ending) return;
  ending = true;
  log::info("quit", std::string(why) + ": the Launcher quits as 종료 does");
  quit_launcher(shell, engine, page);
  if (!engine::flush_to_engine(engine, kQuitLineWaitAtMost)) {
    log::info("quit", "the quit line did not reach an Engine's input in time");
  }
}

}  // namespace tidewick::shell
