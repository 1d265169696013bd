/*
 * Guards the Engine's handle with a mutex and writes command lines through it; a write that throws
 * marks the state broken, and later sends are refused with kEngineLockError before the handle is
 * used.
 */
#include "engine/engine_state.h"

#include "engine/engine_command.h"

namespace tidewick::engine {

void EngineState::store(std::unique_ptr<platform::ChildProcess> child) {
  // Outlives the lock, so the old handle is released after the unlock.
  std::unique_ptr<platform::ChildProcess> previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(child_, std::move(child));
}

Status send_to_engine(EngineState& state, const nlohmann::json& command) {
  const std::string line = command_line(command);  // before the lock is taken

  std::lock_guard lock(state.mutex_);
  if (state.broken_) return Error{std::string(kEngineLockError)};
  if (!state.child_) return Error{std::string(kEngineNotRunning)};
  try {
    return state.child_->write_stdin(line);
  } catch (...) {
    state.broken_ = true;
    throw;
  }
}

}  // namespace tidewick::engine
