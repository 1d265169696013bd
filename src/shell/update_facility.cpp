#include "shell/update_facility.h"

#include <utility>

namespace tidewick::shell {

Status UpdateFacility::init(AppHandle& app) {
  app_ = &app;
  settings_ = update::build_update_settings();
  return ok_status();
}

void UpdateFacility::check(Reply reply) {
  app_->run_in_background([this, reply = std::move(reply)]() mutable {
    auto found = update::check_for_update(settings_);
    app_->run_on_main([this, found = std::move(found), reply = std::move(reply)]() mutable {
      found_.reset();
      if (!found) return reply(CommandResult::failure(found.error()));
      found_ = std::move(found.value());
      reply(CommandResult::success(found_ ? nlohmann::json{{"version", found_->version}}
                                          : nlohmann::json(nullptr)));
    });
  });
}

void UpdateFacility::download_and_install(Reply reply) {
  if (!found_) return reply(CommandResult::failure("no update was found to install"));
  app_->run_in_background([this, update = *found_, reply = std::move(reply)]() mutable {
    Status installed = update::download_and_install(settings_, update);
    app_->run_on_main([installed = std::move(installed), reply = std::move(reply)]() mutable {
      reply(installed ? CommandResult::success() : CommandResult::failure(installed.error()));
    });
  });
}

}  // namespace tidewick::shell
