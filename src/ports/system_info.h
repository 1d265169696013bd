// The system the Launcher runs on, as a support request needs to know it.
#pragma once

#include <string>

namespace tidewick::platform {

// The system's name, release and processor, e.g. "Linux 6.1.0-18-amd64
// x86_64" or "Windows 10.0.22631 x86_64"; "unknown" where it cannot be told.
std::string system_description();

}  // namespace tidewick::platform
