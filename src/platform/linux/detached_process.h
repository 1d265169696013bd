// Starting a program that outlives the Launcher: how a restart hands over to
// the newly installed copy.
#pragma once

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

}  // namespace tidewick::platform
