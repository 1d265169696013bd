#include "shell/command_dispatcher.h"

#include <optional>

#include "engine/engine_commands.h"
#include "engine/engine_state.h"
#include "engine/workspace.h"

namespace tidewick::shell {
namespace {

CommandResult from_status(const Status& status) {
  return status ? CommandResult::success() : CommandResult::failure(status.error());
}

// Decodes one string argument. An absent member and null both mean "not
// given"; a missing required one, or any other JSON type, is an error in the
// form the page sees: invalid args `key` for command `name`: reason.
Result<std::optional<std::string>> string_arg(const nlohmann::json& args, const char* key,
                                              bool required, std::string_view command) {
  auto invalid = [&](const std::string& reason) {
    return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                 "`: " + reason};
  };
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null()) {
    if (required) {
      return invalid("command " + std::string(command) + " missing required key " + key);
    }
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    return invalid(std::string("invalid type: ") + it->type_name() + ", expected a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

engine::EngineState* engine_state(AppHandle& app) {
  return app.state().find<engine::EngineState>();
}

}  // namespace

CommandDispatcher::CommandDispatcher(AppHandle& app, CommandServices services)
    : app_(app), services_(std::move(services)) {}

void CommandDispatcher::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) {
  if (name == "start_engine") {
    start_engine(args, reply);
  } else if (name == "engine_retry" || name == "engine_logout") {
    auto* state = engine_state(app_);
    if (!state) return reply(CommandResult::failure(std::string(engine::kEngineNotRunning)));
    reply(from_status(name == "engine_retry" ? engine::engine_retry(*state)
                                             : engine::engine_logout(*state)));
  } else if (name == "google_login") {
    if (!services_.google_login)
      return reply(CommandResult::failure("Command google_login not found"));
    run_blocking(
        app_, [this] { return services_.google_login(); }, std::move(reply));
  } else if (name == "change_workspace") {
    if (!services_.folder_picker)
      return reply(CommandResult::failure("Command change_workspace not found"));
    engine::change_workspace(
        app_, *services_.folder_picker,
        [reply = std::move(reply)](Result<std::optional<std::string>> chosen) {
          if (!chosen) return reply(CommandResult::failure(chosen.error()));
          const auto& path = chosen.value();
          reply(CommandResult::success(path ? nlohmann::json(*path) : nlohmann::json(nullptr)));
        });
  } else {
    reply(CommandResult::failure("Command " + std::string(name) + " not found"));
  }
}

void CommandDispatcher::start_engine(const nlohmann::json& args, Reply& reply) {
  constexpr std::string_view command = "start_engine";
  auto jwt = string_arg(args, "jwt", true, command);
  if (!jwt) return reply(CommandResult::failure(jwt.error()));
  auto email = string_arg(args, "email", false, command);
  if (!email) return reply(CommandResult::failure(email.error()));
  auto name = string_arg(args, "name", false, command);
  if (!name) return reply(CommandResult::failure(name.error()));

  auto* state = engine_state(app_);
  if (!state) return reply(CommandResult::failure(std::string(engine::kEngineNotRunning)));
  reply(from_status(
      engine::start_engine(*state, std::move(**jwt), std::move(*email), std::move(*name))));
}

}  // namespace tidewick::shell
