// The Launcher's start-up: what is registered on the window shell, in which
// order, and the set-up step that runs once the window exists.
#pragma once

#include "common/result.h"
#include "platform/browser.h"
#include "shell/window_shell.h"

namespace tidewick::shell {

// Registers the self-update, process and child-process facilities (in that
// order), the shared EngineState, the set-up step, the window-event handler
// and the command handler, then runs the Launcher until it exits. Returns the
// process's exit status.
int run_launcher(WindowShell& shell, platform::BrowserOpener& browser);

// The set-up step: the tray menu and icon, then the Engine. A tray that cannot
// be built is an error; an Engine that cannot be started is only logged.
Status set_up(WindowShell& shell);

}  // namespace tidewick::shell
