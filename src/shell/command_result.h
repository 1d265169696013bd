// One answer to one call from the page: a JSON value, or an error string.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace tidewick::shell {

struct CommandResult {
  bool ok = true;
  nlohmann::json value;  // when ok; null for commands that return nothing
  std::string error;     // when not ok

  static CommandResult success(nlohmann::json value = nullptr) {
    return {true, std::move(value), {}};
  }
  static CommandResult failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// Answers a call once, on the main thread.
using Reply = std::function<void(CommandResult)>;

// Serves one command the page invokes, on the main thread.
using CommandHandler =
    std::function<void(std::string_view name, const nlohmann::json& args, Reply reply)>;

}  // namespace tidewick::shell
