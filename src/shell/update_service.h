// The self-update as the page uses it: check for a newer release, download
// and install the one found, and restart into it. The work blocks, so it runs
// on the worker pool; answers come back on the main thread.
#pragma once

#include <optional>

#include "platform/window_shell.h"
#include "shell/command_result.h"
#include "update/updater.h"

namespace tidewick::shell {

class UpdateService {
 public:
  // `settings` are taken once at start-up (see build_update_settings).
  UpdateService(platform::WindowShell& shell, update::UpdateSettings settings)
      : shell_(shell), settings_(std::move(settings)) {}

  // Answers {"version": …} for a newer release, null when there is none, or
  // the failure's text. Remembers what it found for download_and_install.
  // Main thread only.
  void check(Reply reply);

  // Installs the release found by the last check; null when installed, an
  // error when the last check found none or the installation failed. Main
  // thread only.
  void download_and_install(Reply reply);

  // Starts a new copy of the Launcher and ends this one with code 0; answers
  // only when the new copy could not be started (with the failure's text).
  // Main thread only.
  void restart(Reply reply);

 private:
  platform::WindowShell& shell_;
  const update::UpdateSettings settings_;
  std::optional<update::UpdateInfo> found_;  // main thread only
};

}  // namespace tidewick::shell
