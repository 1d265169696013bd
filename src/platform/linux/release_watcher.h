// The watcher of a new release's first start on Linux. After an update the
// Launcher that installed it (the earlier release) does not start the new
// Launcher itself: it starts its own program again, from its running image,
// as the watcher, hands it the install folder's lock, and ends. The watcher
// holds no window and no Engine. It starts the new Launcher with a channel
// of its own, and decides from what comes back (update/release_trial.h):
// the earlier release is then removed, or put back whole and started, and
// the version that did not start is recorded so that it is not installed
// again. Because the new release may never run a line, nothing of it takes
// part in that decision but what it reports.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::platform {

// The switch that makes the Launcher's program the watcher (first argument).
inline constexpr std::string_view kWatchReleaseSwitch = "--watch-release";

// Starts the watcher of `version`, just installed on trial into
// `install_dir`, giving it the folder's lock `lock_fd` (which stays held by
// the watcher). The caller then ends at once.
Status start_release_watcher(const std::string& install_dir, const std::string& version,
                             int lock_fd);

// The watcher itself, given the program's whole argument vector (program,
// kWatchReleaseSwitch, install folder, version; the lock as descriptor 3).
// Returns the process's exit status: 0 when the new release started, 1 when
// it was taken back, 2 for a command line that is not the watcher's.
int run_release_watcher(int argc, char** argv);

}  // namespace tidewick::platform
