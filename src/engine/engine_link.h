// The Engine link: the one shared record about the Engine (EngineState), the
// one way to write to it (send_to_engine), starting it (spawn_engine) and
// forwarding its status lines to the page (forward_engine_output).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ports/child_process.h"
#include "runtime/app_handle.h"
#include "runtime/lifetime.h"

namespace tidewick::engine {

inline constexpr std::string_view kEngineNotRunning = "엔진이 실행 중이 아닙니다.";
inline constexpr std::string_view kStatusEvent = "engine-status";

// The handle through which command lines reach the Engine's standard input,
// behind a mutex. Empty until an Engine was started; it then stays for as long
// as the Launcher runs.
class EngineState {
 public:
  // Stores the handle of a started Engine (at set-up), releasing any earlier one.
  void store(std::unique_ptr<platform::ChildProcess> child);

  // For work that may still run once the state is gone (the Launcher quits
  // while a worker holds a command for the Engine): it reaches the state
  // only through this.
  runtime::LifetimeToken token() const { return lifetime_.token(); }

 private:
  friend Status send_to_engine(EngineState& state, const nlohmann::json& command);

  // Waits, at most `within`, until every line sent so far sits in the Engine's
  // input pipe: it then reaches the Engine even if the system ends the Launcher
  // at once, as it may when the session ends. False when the time ran out,
  // the Engine no longer reads, or none was started.
  bool flush_to_engine(EngineState& state, std::chrono::milliseconds within);
  friend bool flush_to_engine(EngineState& state, std::chrono::milliseconds within);

  std::mutex mutex_;
  std::unique_ptr<platform::ChildProcess> child_;
  runtime::Lifetime lifetime_;  // last: ends before the rest goes
};

// Writes `command` as one line to the Engine. Errors: "엔진이 실행 중이
// 아닙니다." when no Engine was started, or the write's own text. Safe from
// any thread and never blocks for long; lines never interleave and keep the
// order in which the lock was taken.
Status send_to_engine(EngineState& state, const nlohmann::json& command);

// Waits, at most `within`, until every line sent so far sits in the Engine's
// input pipe: it then reaches the Engine even if the system ends the Launcher
// at once, as it may when the session ends. False when the time ran out,
// the Engine no longer reads, or none was started.
bool flush_to_engine(EngineState& state, std::chrono::milliseconds within);

// Who else hears of the Engine's start and end (the first start of a new
// release tells its watcher). Called on the starting thread and on the
// Engine's reader thread.
struct EngineWatch {
  std::function<void()> started;
  std::function<void(int exit_code)> ended;
};

// Starts the Engine that sits next to the Launcher's executable, stores its
// handle in `state` and forwards its output to the page through `app`. Never
// fails: a missing or unstartable Engine is written to the diagnostic log, and
// the Launcher runs without one.
void spawn_engine(runtime::AppHandle& app, EngineState& state, EngineWatch watch = {});

// The same with the Engine program given by absolute path (tests, tools).
void spawn_engine_at(runtime::AppHandle& app, EngineState& state, std::string program,
                     EngineWatch watch = {});

// The output handlers of the Engine: each status line becomes one
// engine-status event with the line's JSON as payload. The Engine's exit is
// logged as an engine record with its exit code ("ended with exit code N"),
// then told to `ended`; nothing here starts it again. Standard error is read
// and dropped, and so are read errors.
platform::ChildOutputEvents forward_engine_output(runtime::AppHandle& app,
                                                  std::function<void(int)> ended = {});

}  // namespace tidewick::engine
