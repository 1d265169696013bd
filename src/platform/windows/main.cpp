// The Launcher on Windows: the core on the Win32 window shell. A windowed
// program (no console), entered through wWinMain.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/log_file.h"
#include "platform/windows/browser_shell.h"
#include "platform/windows/win32/win32_shell.h"
#include "shell/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A windowed program has no standard error to speak of: the file is where
  // the diagnostic log can be read.
  if (auto log_path = tidewick::platform::default_log_path()) {
    tidewick::platform::start_file_log(std::move(*log_path));
  }
  tidewick::platform::ShellBrowserOpener browser;
  tidewick::win32::Win32Shell shell(browser);
  const int status = tidewick::shell::run_launcher(shell, browser);
  // The process ends with the message loop: work still running in the
  // background (a sign-in waiting for the browser, the Engine's reader) must
  // not hold it up.
  std::fflush(nullptr);
  std::_Exit(status);
}
