// The Launcher on Windows: the core on the window shell with Win32's steps
// (Win32Desktop). A windowed program (no console), entered through wWinMain.
#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "config/app_config.h"
#include "diagnostics/file_log.h"
#include "platform/windows/after_install.h"
#include "platform/windows/browser_shell.h"
#include "platform/windows/earlier_release.h"
#include "platform/windows/text.h"
#include "platform/windows/win32/win32_desktop.h"
#include "ports/executable_dir.h"
#include "ports/installer.h"
#include "ports/log_file.h"
#include "ports/trial_report.h"
#include "shell/startup.h"

namespace {

std::vector<std::wstring> arguments() {
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!parsed) return {};
  std::vector<std::wstring> argv(parsed, parsed + count);
  ::LocalFree(parsed);
  return argv;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A windowed program has no standard error to speak of: the file is where
  // the diagnostic log can be read.
  if (auto log_path = tidewick::platform::default_log_path()) {
    tidewick::diagnostics::start_file_log(std::move(*log_path));
  }
  // A copy of this program that follows an install: no window, no Engine.
  if (const auto argv = arguments();
      argv.size() > 1 && argv[1] == tidewick::platform::kAfterInstallSwitch) {
    const int status = tidewick::platform::run_after_install_waiter(argv);
    std::fflush(nullptr);
    std::_Exit(status);  // the trial's reader may still wait on its pipe
  }
  // The first start of a newly installed release tells the earlier release's
  // watcher how it goes; taken before any thread or program starts.
  auto trial = tidewick::platform::take_trial_report();
  // A release put back after an update that did not start, cut short: it
  // is finished first, and since this program's own file may have changed,
  // the Launcher starts again from its path, so that one release runs.
  if (auto dir = tidewick::platform::executable_dir();
      dir && tidewick::platform::finish_interrupted_take_back(tidewick::platform::widen(*dir))) {
    const auto started = tidewick::platform::start_launcher(*dir);
    if (!started) tidewick::log::error("update", started.error());
    std::fflush(nullptr);
    std::_Exit(started.ok() ? 0 : 1);
  }
  // Before any window: the taskbar groups the window under this id, with
  // the Start-menu shortcut that carries it too.
  if (const HRESULT set = ::SetCurrentProcessExplicitAppUserModelID(
          tidewick::platform::widen(tidewick::config::kAppUserModelId).c_str());
      FAILED(set)) {
    tidewick::log::error("start", "the application user model id cannot be set: " +
                                      tidewick::platform::os_error_text(static_cast<DWORD>(set)));
  }
  tidewick::platform::ShellBrowserOpener browser;
  tidewick::win32::Win32Desktop shell(browser);
  const int status = tidewick::shell::run_launcher(shell, browser, std::move(trial));
  // The process ends with the message loop: work still running in the
  // background (a sign-in waiting for the browser, the Engine's reader) must
  // not hold it up.
  std::fflush(nullptr);
  std::_Exit(status);
}
