// Where the running executable lives: programs shipped with the Launcher are
// found there, never through PATH or the current folder.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::platform {

// The absolute path of the folder holding the running executable.
Result<std::string> executable_dir();

// The absolute path of `program` (with the platform's executable extension)
// in that folder, if it exists there and can be run: how the Launcher finds
// the Engine it ships with.
Result<std::string> program_beside_executable(std::string_view program);

}  // namespace tidewick::platform
