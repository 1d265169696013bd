/*
 * Starts the Engine and passes its status lines on as kStatusEvent events. spawn_engine resolves
 * the program's path; spawn_engine_at starts it with the output handlers already in the request,
 * then gives the handle to the managed EngineState. A failure to find or start the program is
 * logged and ends the attempt.
 */
#include "engine/engine_process.h"

#include "common/log.h"
#include "config/app_config.h"
#include "engine/engine_state.h"
#include "engine/status_lines.h"
#include "platform/executable_dir.h"

namespace tidewick::engine {

void spawn_engine(shell::AppHandle& app) {
  auto program = platform::sidecar_path(config::kEngineProgram);
  if (!program) {
    log::error("sidecar 정의 없음: " + program.error());
    return;
  }
  spawn_engine_at(app, std::move(*program));
}

void spawn_engine_at(shell::AppHandle& app, std::string program) {
  platform::SpawnRequest request{
      .program = std::move(program),
      .args = {std::string(config::kEngineArgument)},
      .events = forward_engine_output(app),
  };
  auto child = platform::spawn_child(std::move(request));
  if (!child) {
    log::error("엔진 sidecar 기동 실패: " + child.error());
    return;
  }
  // An EngineState has to be managed before this runs: without one the handle is destroyed on
  // return, which stops the reading of output but does not end the child.
  if (auto* state = app.state().find<EngineState>()) state->store(std::move(*child));
}

platform::ChildOutputEvents forward_engine_output(shell::AppHandle& app) {
  platform::ChildOutputEvents events;
  events.stdout_line = [&app](std::string_view chunk) {
    for_each_status_line(chunk, [&app](std::string_view status_json) {
      app.emit(kStatusEvent, std::string(status_json));
    });
  };
  // Standard error, read errors, the exit and the end of the stream need no
  // action: the reader simply ends with the stream.
  return events;
}

}  // namespace tidewick::engine
