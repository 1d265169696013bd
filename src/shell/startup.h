// The Launcher's start-up: the core built by plain construction on a window
// shell, and the set-up step that runs once the window exists.
#pragma once

#include "common/result.h"
#include "engine/engine_link.h"
#include "ports/browser.h"
#include "ports/trial_report.h"
#include "shell/page_release_in_tray.h"
#include "shell/quit.h"
#include "shell/window_shell.h"

namespace tidewick::shell {

// Runs the Launcher on `shell` until it exits and returns the process's exit
// status. Call it on the thread that is to be the main thread. It owns the
// Engine link, the self-update, the page bridge and the command dispatcher.
// Work on the worker pool may still run when it returns: end the process
// right after, without waiting for it. `trial`: the channel to the watcher
// when this is the first start of a newly installed release
// (platform::take_trial_report), which is told how the start goes.
int run_launcher(WindowShell& shell, platform::BrowserOpener& browser,
                 std::unique_ptr<platform::TrialReport> trial = nullptr);

// The set-up step: the tray menu and icon, then the Engine. A tray that cannot
// be built is an error and no Engine is started; an Engine that cannot be
// started is only logged. `watch` hears of the Engine's start and end. Main
// thread only.
Status set_up(WindowShell& shell, engine::EngineState& engine, Quit& quit,
              PageReleaseInTray* page = nullptr, engine::EngineWatch watch = {});

}  // namespace tidewick::shell
