#include "engine/engine_commands.h"

#include "engine/engine_command.h"

namespace tidewick::engine {

Status start_engine(EngineState& state, std::string jwt, std::optional<std::string> email,
                    std::optional<std::string> name) {
  return send_to_engine(state, session_command(std::move(jwt), std::move(email), std::move(name)));
}

Status engine_retry(EngineState& state) { return send_to_engine(state, bare_command("retry")); }

Status engine_logout(EngineState& state) { return send_to_engine(state, bare_command("logout")); }

void quit_launcher(shell::AppHandle& app) {
  if (auto* state = app.state().find<EngineState>()) {
    (void)send_to_engine(*state, bare_command("quit"));
  }
  app.request_exit(0);
}

}  // namespace tidewick::engine
