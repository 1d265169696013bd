// The versions that were taken back because they did not start: a small file
// of the Launcher's own beside the diagnostic log. The update check never
// offers them again. A missing or damaged file refuses nothing.
#pragma once

#include <string>

#include "common/result.h"

namespace tidewick::update {

// Adds `version` to the record.
Status refuse_version(const std::string& version);

}  // namespace tidewick::update
