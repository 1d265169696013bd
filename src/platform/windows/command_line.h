// The command line of a new process, quoted so that CommandLineToArgvW (and
// the C runtime's start-up) gives back exactly the argument vector.
#pragma once

#include <string>
#include <vector>

namespace tidewick::platform {

// Each argument is left bare when it has no space, tab, line feed or quote and
// is not empty; otherwise it is wrapped in quotes, with quotes escaped and the
// backslashes before a quote (or before the closing quote) doubled.
std::wstring quote_command_line(const std::vector<std::wstring>& argv);

}  // namespace tidewick::platform
