// The page's five commands: looked up by exact name, arguments decoded,
// answered once with a JSON value or an error string.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace tidewick::engine {
class FolderPicker;
}

namespace tidewick::shell {

// One answer to one command call.
struct CommandResult {
  bool ok = true;
  nlohmann::json value;  // when ok; null for commands that return nothing
  std::string error;     // when not ok

  static CommandResult success(nlohmann::json value = nullptr) {
    return {true, std::move(value), {}};
  }
  static CommandResult failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

using Reply = std::function<void(CommandResult)>;

struct CommandServices {
  // The whole sign-in; it blocks (up to the sign-in time limit) and so runs on
  // the worker pool.
  std::function<CommandResult()> google_login;
  engine::FolderPicker* folder_picker = nullptr;
};

class CommandDispatcher {
 public:
  CommandDispatcher(AppHandle& app, CommandServices services);

  // Called on the main thread. Synchronous commands answer before returning;
  // asynchronous ones answer later, also on the main thread.
  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

 private:
  void start_engine(const nlohmann::json& args, Reply& reply);

  AppHandle& app_;
  CommandServices services_;
};

}  // namespace tidewick::shell
