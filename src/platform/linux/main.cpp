// The Launcher on Linux: the core on the GTK window shell.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/linux/browser_gio.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/log_file.h"
#include "shell/startup.h"

int main() {
  // One malloc arena for every thread. By default each thread that allocates
  // gets an arena of its own (up to eight per core), which keeps what it
  // once used: the worker that ran the start-up update check, the Engine's
  // reader, the resolver's thread. The Launcher's threads allocate little and
  // rarely at once, so sharing costs nothing measurable and saves about
  // 0.7 MiB (bench/RESULTS.md).
  mallopt(M_ARENA_MAX, 1);
  // The diagnostic log goes to a file as well as to standard error.
  if (auto log_path = tidewick::platform::default_log_path()) {
    tidewick::platform::start_file_log(std::move(*log_path));
  }
  tidewick::platform::GioBrowserOpener browser;
  tidewick::gtk::GtkShell shell(browser);
  const int status = tidewick::shell::run_launcher(shell, browser);
  // The process ends with the event loop: work still running in the
  // background (a sign-in waiting for the browser, the Engine's reader) must
  // not hold it up.
  std::fflush(nullptr);
  std::_Exit(status);
}
