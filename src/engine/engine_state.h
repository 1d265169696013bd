// The one shared record about the Engine: the handle through which command
// lines reach its standard input, behind a mutex.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"
#include "platform/child_process.h"

namespace tidewick::engine {

inline constexpr std::string_view kEngineLockError = "engine lock";
inline constexpr std::string_view kEngineNotRunning = "엔진이 실행 중이 아닙니다.";

class EngineState {
 public:
  // Stores the handle of a started Engine (at set-up), releasing any earlier one.
  void store(std::unique_ptr<platform::ChildProcess> child);

 private:
  friend Status send_to_engine(EngineState& state, const nlohmann::json& command);

  std::mutex mutex_;
  bool broken_ = false;  // an earlier holder of the lock ended abnormally
  std::unique_ptr<platform::ChildProcess> child_;
};

// Writes `command` as one line to the Engine. Errors: "engine lock",
// "엔진이 실행 중이 아닙니다." when no Engine was started, or the write's own text.
// Safe from any thread; lines never interleave and keep the order in which
// the lock was taken.
Status send_to_engine(EngineState& state, const nlohmann::json& command);

}  // namespace tidewick::engine
