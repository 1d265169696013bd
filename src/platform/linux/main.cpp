// The Launcher on Linux: the core on the GTK window shell.
#include <cstdio>
#include <cstdlib>

#include "platform/linux/browser_gio.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "shell/startup.h"

int main() {
  tidewick::platform::GioBrowserOpener browser;
  tidewick::gtk::GtkShell shell(browser);
  const int status = tidewick::shell::run_launcher(shell, browser);
  // The process ends with the event loop: work still running in the
  // background (a sign-in waiting for the browser, the Engine's reader) must
  // not hold it up.
  std::fflush(nullptr);
  std::_Exit(status);
}
