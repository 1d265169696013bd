// The Launcher on Linux: the core on the window shell with GTK's steps (GtkDesktop).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/log.h"
#include "diagnostics/file_log.h"
#include "platform/linux/archive_install.h"
#include "platform/linux/browser_gio.h"
#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/linux/https_helper_client.h"
#include "platform/linux/release_watcher.h"
#include "platform/linux/start_recovery.h"
#include "ports/executable_dir.h"
#include "ports/log_file.h"
#include "ports/trial_report.h"
#include "shell/quit.h"
#include "shell/startup.h"

int main(int argc, char** argv, char** envp) {
  // The watcher of a new release's first start: no window, no Engine.
  if (argc > 1 && argv[1] == tidewick::platform::kWatchReleaseSwitch) {
    return tidewick::platform::run_release_watcher(argc, argv);
  }
  // WebKit watches the system's free memory from a thread of the Launcher's
  // own process, waking every few seconds for as long as the process lives,
  // even once the window's page has been let go while it waits in the tray.
  // For a page of two screens its warnings to the page's process buy
  // nothing. Set before any thread starts; a value of the user's stays.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  // One malloc arena for every thread. By default each thread that allocates
  // gets an arena of its own (up to eight per core), which keeps what it
  // once used: the worker that ran the start-up update check, the Engine's
  // reader, the resolver's thread. The Launcher's threads allocate little and
  // rarely at once, so sharing costs nothing measurable and saves about
  // 0.7 MiB (bench/RESULTS.md).
  mallopt(M_ARENA_MAX, 1);
  // The diagnostic log goes to a file as well as to standard error.
  if (auto log_path = tidewick::platform::default_log_path()) {
    tidewick::diagnostics::start_file_log(std::move(*log_path));
  }
  // An update of this folder that was cut short (a kill, a power cut) is
  // finished or taken back before anything of it is used; when that changes
  // the Launcher's own file, the Launcher there starts in this one's place
  // (with the environment main() was given).
  if (auto dir = tidewick::platform::executable_dir()) {
    if (auto recovered = tidewick::platform::recover_install_at_start(*dir, argv, envp);
        !recovered) {
      tidewick::log::error("update", recovered.error());
    }
  }
  // The first start of a newly installed release tells the earlier release's
  // watcher how it goes; taken before any thread or program starts (and after
  // a start again from the path, which keeps the channel).
  auto trial = tidewick::platform::take_trial_report();
  // This release's HTTPS helper, held for as long as the Launcher runs: a
  // later release in the folder, or the folder swapped away, leaves every
  // request of this Launcher to its own helper.
  (void)tidewick::platform::own_https_helper();
  tidewick::platform::GioBrowserOpener browser;
  tidewick::gtk::GtkDesktop shell(browser);
  const int status = tidewick::shell::run_launcher(shell, browser, std::move(trial));
  // An install still renaming files (the window closed by other means than
  // "종료") is let reach its end or the point where it is taken back; one that
  // hangs longer is cut short like a kill, and the next start finishes it.
  if (!tidewick::platform::wait_for_installs(std::chrono::duration_cast<std::chrono::milliseconds>(
          tidewick::shell::install_wait_left()))) {
    tidewick::log::error("update", "quitting while an install still runs; the next start ends it");
  }
  // The process ends with the event loop: other work still running in the
  // background (a sign-in waiting for the browser, the Engine's reader) must
  // not hold it up.
  std::fflush(nullptr);
  std::_Exit(status);
}
