// The page's five commands: looked up by exact name, arguments decoded,
// answered once with a JSON value or an error string.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/engine_link.h"
#include "ports/folder_picker.h"
#include "runtime/app_handle.h"
#include "shell/command_result.h"

namespace tidewick::shell {

struct CommandServices {
  // The whole sign-in; it blocks (up to the sign-in time limit) and so runs on
  // the worker pool.
  std::function<CommandResult()> google_login;
  platform::FolderPicker* folder_picker = nullptr;
};

class CommandDispatcher {
 public:
  CommandDispatcher(runtime::AppHandle& app, engine::EngineState& engine, CommandServices services);

  // Main thread only. Synchronous commands answer before returning;
  // asynchronous ones answer later, also on the main thread.
  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

 private:
  void start_engine(const nlohmann::json& args, Reply& reply);

  runtime::AppHandle& app_;
  engine::EngineState& engine_;
  CommandServices services_;
};

}  // namespace tidewick::shell
