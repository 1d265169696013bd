/*
 * Maps a command's exact name to the call that serves it and turns the outcome into a Reply. The
 * engine commands send one message through the engine state and answer before dispatch returns.
 * The sign-in and the folder choice take the reply with them and answer when they are done. An
 * unknown name and a command whose service is not set both get a "not found" error.
 */
#include "shell/command_dispatcher.h"

#include <optional>

#include "engine/engine_commands.h"
#include "engine/engine_root.h"
#include "runtime/main_thread.h"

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
  // Arguments that are not a JSON object have no members, so each key then counts as not given.
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null()) {
    if (required) {
      return invalid("command " + std::string(command) + " missing required key " + key);
    }
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    // For {"jwt":7} the page sees: invalid args `jwt` for command `start_engine`: invalid type:
    // number, expected a string.
    return invalid(std::string("invalid type: ") + it->type_name() + ", expected a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

CommandDispatcher::CommandDispatcher(runtime::AppHandle& app, engine::EngineState& engine,
                                     CommandServices services)
    : app_(app), engine_(engine), services_(std::move(services)) {}

void CommandDispatcher::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) {
  runtime::assert_main_thread();
  if (name == "start_engine") {
    start_engine(args, reply);
  } else if (name == "engine_retry") {
    reply(from_status(engine::send_to_engine(engine_, engine::bare_command("retry"))));
  } else if (name == "engine_logout") {
    reply(from_status(engine::send_to_engine(engine_, engine::bare_command("logout"))));
  } else if (name == "google_login") {
    if (!services_.google_login)
      return reply(CommandResult::failure("Command google_login not found"));
    runtime::run_blocking(app_, services_.google_login, std::move(reply));
  } else if (name == "change_workspace") {
    if (!services_.folder_picker)
      return reply(CommandResult::failure("Command change_workspace not found"));
    engine::choose_engine_root(
        app_, engine_, *services_.folder_picker,
        [reply = std::move(reply)](Result<std::optional<std::string>> chosen) {
          // Three outcomes: an error fails the call, a path answers as a JSON string, and no path
          // is a success with null.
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
  // The first argument that does not decode is answered and ends the call, so nothing reaches the
  // engine unless all three are good.
  auto jwt = string_arg(args, "jwt", true, command);
  if (!jwt) return reply(CommandResult::failure(jwt.error()));
  auto email = string_arg(args, "email", false, command);
  if (!email) return reply(CommandResult::failure(email.error()));
  auto name = string_arg(args, "name", false, command);
  if (!name) return reply(CommandResult::failure(name.error()));

  // The double dereference of jwt goes through the Result and then the optional; the latter is
  // filled because jwt was decoded as required. The other two may be empty and are passed on as
  // optionals.
  reply(from_status(engine::send_to_engine(
      engine_, engine::session_command(std::move(**jwt), std::move(*email), std::move(*name)))));
}

}  // namespace tidewick::shell
