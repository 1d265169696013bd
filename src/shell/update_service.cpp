#include "shell/update_service.h"

#include <utility>

#include "runtime/main_thread.h"

namespace tidewick::shell {

// The work copies the settings: it may outlive the service when the Launcher
// exits while a download is running.

void UpdateService::check(Reply reply) {
  runtime::assert_main_thread();
  runtime::run_blocking(
      shell_, [settings = settings_] { return update::check_for_update(settings); },
      [this, reply = std::move(reply)](Result<std::optional<update::UpdateInfo>> found) {
        found_.reset();
        if (!found) return reply(CommandResult::failure(found.error()));
        found_ = std::move(found.value());
        reply(CommandResult::success(found_ ? nlohmann::json{{"version", found_->version}}
                                            : nlohmann::json(nullptr)));
      });
}

void UpdateService::download_and_install(Reply reply) {
  runtime::assert_main_thread();
  if (!found_) return reply(CommandResult::failure("no update was found to install"));
  runtime::run_blocking(
      shell_,
      [settings = settings_, update = *found_] {
        return update::download_and_install(settings, update);
      },
      [this, reply = std::move(reply)](Status installed) {
        if (!installed) return reply(CommandResult::failure(installed.error()));
        reply(CommandResult::success());
        // The installer has taken over: it replaces this Launcher and starts
        // the new one. The Engine is not told.
        if (settings_.installer_restarts) shell_.request_exit(0);
      });
}

void UpdateService::restart(Reply reply) {
  runtime::assert_main_thread();
  runtime::run_blocking(
      shell_, [settings = settings_] { return update::start_new_instance(settings); },
      [this, reply = std::move(reply)](Status started) {
        if (!started) return reply(CommandResult::failure(started.error()));
        shell_.request_exit(0);
      });
}

}  // namespace tidewick::shell
