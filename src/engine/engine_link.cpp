#include "engine/engine_link.h"

#include <string>
#include <utility>

#include "common/log.h"
#include "config/app_config.h"
#include "engine/engine_commands.h"
#include "engine/status_lines.h"
#include "ports/executable_dir.h"

namespace tidewick::engine {

void EngineState::store(std::unique_ptr<platform::ChildProcess> child) {
  // Declared before the lock, so it is destroyed after the unlock and the old handle's destructor
  // does not run under the mutex.
  std::unique_ptr<platform::ChildProcess> previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(child_, std::move(child));
}

Status send_to_engine(EngineState& state, const nlohmann::json& command) {
  const std::string line = command_line(command);  // before the lock is taken
  std::lock_guard lock(state.mutex_);
  if (!state.child_) return Error{std::string(kEngineNotRunning)};
  // Written while the lock is held, so the handle cannot be replaced midway and lines keep their
  // order.
  return state.child_->write_stdin(line);
}

bool flush_to_engine(EngineState& state, std::chrono::milliseconds within) {
  std::lock_guard lock(state.mutex_);
  return state.child_ && state.child_->flush_stdin(within);
}

void spawn_engine(runtime::AppHandle& app, EngineState& state, EngineWatch watch) {
  auto program = platform::program_beside_executable(config::kEngineProgram);
  if (!program) {
    log::error("engine", "sidecar 정의 없음: " + program.error());
    return;
  }
  spawn_engine_at(app, state, std::move(*program), std::move(watch));
}

void spawn_engine_at(runtime::AppHandle& app, EngineState& state, std::string program,
                     EngineWatch watch) {
  platform::SpawnRequest request{
      .program = std::move(program),
      .args = {std::string(config::kEngineArgument)},
      .events = forward_engine_output(app, std::move(watch.ended)),
  };
  auto child = platform::spawn_child(std::move(request));
  if (!child) {
    log::error("engine", "엔진 sidecar 기동 실패: " + child.error());
    return;
  }
  log::info("engine", "started, process " + std::to_string((*child)->pid()));
  state.store(std::move(*child));
  if (watch.started) watch.started();
}

platform::ChildOutputEvents forward_engine_output(runtime::AppHandle& app,
                                                  std::function<void(int)> ended) {
  platform::ChildOutputEvents events;
  events.stdout_line = [&app](std::string_view chunk) {
    for_each_status_line(chunk, [&app](std::string_view status_json) {
      app.emit(kStatusEvent, std::string(status_json));
    });
  };
  // The exit is logged and told to `ended`; standard error, read errors and
  // the end of the stream need no action: the reader simply ends with the
  // stream.
  events.terminated = [ended = std::move(ended)](int exit_code) {
    log::info("engine", "ended with exit code " + std::to_string(exit_code));
    if (ended) ended(exit_code);
  };
  return events;
}

}  // namespace tidewick::engine
