// The Engine-bound commands of the page and the tray's quit step.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "engine/engine_state.h"
#include "shell/app_handle.h"

namespace tidewick::engine {

// Hands the signed-in session to the running Engine ("session").
Status start_engine(EngineState& state, std::string jwt, std::optional<std::string> email,
                    std::optional<std::string> name);
Status engine_retry(EngineState& state);   // "retry"
Status engine_logout(EngineState& state);  // "logout"

// The quit step: tells the Engine "quit" (any error ignored), then asks the
// application to exit with code 0. Does not wait for the Engine.
void quit_launcher(shell::AppHandle& app);

}  // namespace tidewick::engine
