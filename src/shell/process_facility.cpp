/*
 * Starts a new instance through run_blocking and asks the app to exit once that has succeeded;
 * init must come first, since it sets the app pointer restart uses.
 */
#include "shell/process_facility.h"

#include <utility>

namespace tidewick::shell {

Status ProcessFacility::init(AppHandle& app) {
  app_ = &app;
  settings_ = update::build_update_settings();
  return ok_status();
}

void ProcessFacility::restart(Reply reply) {
  run_blocking(
      *app_, [this] { return update::start_new_instance(settings_); },
      [this, reply = std::move(reply)](Status started) {
        if (!started) return reply(CommandResult::failure(started.error()));
        app_->request_exit(0);
      });
}

}  // namespace tidewick::shell
