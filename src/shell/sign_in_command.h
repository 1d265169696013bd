// The page's `google_login` command: one sign-in attempt with this build's
// settings, answered as the page expects it.
#pragma once

#include "ports/browser.h"
#include "shell/command_result.h"

namespace tidewick::shell {

// Blocks for the whole attempt; the dispatcher runs it on the worker pool.
// Success: {"email","jwt","name","orgId"}; failure: the flow's error text.
CommandResult google_login_command(platform::BrowserOpener& browser);

}  // namespace tidewick::shell
