#include "engine/engine_commands.h"

namespace tidewick::engine {

std::string command_line(const nlohmann::json& command) {
  // nlohmann::json keeps object members in a std::map, so they come out in
  // ascending byte order; -1 is the compact form. Text is valid UTF-8 by the
  // time it gets here; anything else would be replaced rather than thrown.
  std::string line = command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

nlohmann::json session_command(std::string jwt, std::optional<std::string> email,
                               std::optional<std::string> name) {
  auto or_null = [](std::optional<std::string>& v) -> nlohmann::json {
    return v ? nlohmann::json(std::move(*v)) : nlohmann::json(nullptr);
  };
  return {{"cmd", "session"},
          {"email", or_null(email)},
          {"jwt", std::move(jwt)},
          {"name", or_null(name)}};
}

nlohmann::json set_root_command(std::string path) {
  return {{"cmd", "setRoot"}, {"path", std::move(path)}};
}

nlohmann::json bare_command(std::string_view cmd) { return {{"cmd", cmd}}; }

}  // namespace tidewick::engine
