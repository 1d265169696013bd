// Starting the Engine at set-up and forwarding its status lines to the page.
#pragma once

#include <string>

#include "platform/child_process.h"
#include "shell/app_handle.h"

namespace tidewick::engine {

inline constexpr std::string_view kStatusEvent = "engine-status";

// Starts the Engine that sits next to the Launcher's executable, stores its
// handle in the managed EngineState and forwards its output. Never fails: a
// missing or unstartable Engine is written to the diagnostic log, and the
// Launcher runs without one.
void spawn_engine(shell::AppHandle& app);

// The same with the Engine program given by absolute path (tests, tools).
void spawn_engine_at(shell::AppHandle& app, std::string program);

// The output handlers of the Engine: each status line becomes one
// engine-status event with the line's JSON as payload; standard error, read
// errors and the Engine's exit are dropped.
platform::ChildOutputEvents forward_engine_output(shell::AppHandle& app);

}  // namespace tidewick::engine
