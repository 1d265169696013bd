// The start's recovery of an install cut short, with the rule that a start
// runs one release: a recovery that changes the Launcher's own file leaves the
// running process with the code of a release the folder no longer holds, so
// the Launcher starts again from its path before it starts anything.
#pragma once

#include <string>

#include "common/result.h"

namespace tidewick::platform {

// Finishes or takes back an install cut short in `install_dir`, the running
// Launcher's folder (recover_install). When the file at the running
// executable's path is then no longer the one this process was started from,
// the process is replaced by the program at that path, with `argv` and the
// environment `envp` as they were given to main(). Returns when this process
// goes on: no install was cut short (one stat), the recovery left the
// Launcher's file as it was, or the new start failed (its error is logged).
// A start needs a journal in the folder to start again, and the new process
// starts again only if its own recovery changes the file once more.
Status recover_install_at_start(const std::string& install_dir, char** argv, char** envp);

}  // namespace tidewick::platform
