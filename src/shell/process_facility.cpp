#include "shell/process_facility.h"

#include <utility>

namespace tidewick::shell {

Status ProcessFacility::init(AppHandle& app) {
  app_ = &app;
  settings_ = update::build_update_settings();
  return ok_status();
}

void ProcessFacility::restart(Reply reply) {
  app_->run_in_background([this, reply = std::move(reply)]() mutable {
    Status started = update::start_new_instance(settings_);
    app_->run_on_main([this, started = std::move(started), reply = std::move(reply)]() mutable {
      if (!started) return reply(CommandResult::failure(started.error()));
      app_->request_exit(0);
    });
  });
}

}  // namespace tidewick::shell
