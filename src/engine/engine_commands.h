// Engine commands: one compact JSON object per line on the Engine's standard
// input.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tidewick::engine {

// The line for `command`: compact JSON, members in ascending key order,
// non-ASCII text as UTF-8 (no \u escapes), ended by one line feed.
std::string command_line(const nlohmann::json& command);

// {"cmd":"session","email":…,"jwt":…,"name":…}; a missing e-mail or name is
// null. Hands the signed-in session to the Engine.
nlohmann::json session_command(std::string jwt, std::optional<std::string> email,
                               std::optional<std::string> name);

// {"cmd":"setRoot","path":…}
nlohmann::json set_root_command(std::string path);

// A command without members: "retry", "logout", "quit".
nlohmann::json bare_command(std::string_view cmd);

}  // namespace tidewick::engine
