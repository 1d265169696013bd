// Starting a program that outlives the Launcher: how a restart hands over to
// the newly installed copy.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace tidewick::platform {

// Starts `program` (an absolute path) with `args` as its argument vector, in
// `working_dir`, in a session of its own, with its standard streams on the null
// device and none of the Launcher's other files open. Returns once it has
// started; nobody waits for it.
Status start_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::string& working_dir);

// What start_detached may give the program besides.
struct DetachedOptions {
  int pass_fd = -1;                      // given to it as its descriptor 3
  std::vector<std::string> environment;  // "NAME=value", over the Launcher's own
  bool reap = true;  // false: the caller waits for it (waitpid) and gets its status
};

// start_detached with `options`; returns the program's process id, which is
// also its session's and process group's.
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_dir, const DetachedOptions& options);

}  // namespace tidewick::platform
