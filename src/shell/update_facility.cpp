/*
 * Checks for a release and installs the one found, with the blocking work passed to run_blocking
 * and the outcome answered afterwards. init must run first, and found_ carries the release from a
 * check to a later install.
 */
#include "shell/update_facility.h"

#include <utility>

namespace tidewick::shell {

Status UpdateFacility::init(AppHandle& app) {
  app_ = &app;
  settings_ = update::build_update_settings();
  return ok_status();
}

void UpdateFacility::check(Reply reply) {
  run_blocking(
      *app_, [this] { return update::check_for_update(settings_); },
      [this, reply = std::move(reply)](Result<std::optional<update::UpdateInfo>> found) {
        // Cleared first, so a failed check also forgets the release found before it.
        found_.reset();
        if (!found) return reply(CommandResult::failure(found.error()));
        found_ = std::move(found.value());
        reply(CommandResult::success(found_ ? nlohmann::json{{"version", found_->version}}
                                            : nlohmann::json(nullptr)));
      });
}

void UpdateFacility::download_and_install(Reply reply) {
  if (!found_) return reply(CommandResult::failure("no update was found to install"));
  // The work gets its own copy of the release, so a check finishing meanwhile cannot change what
  // is installed.
  run_blocking(
      *app_, [this, update = *found_] { return update::download_and_install(settings_, update); },
      [reply = std::move(reply)](Status installed) {
        reply(installed ? CommandResult::success() : CommandResult::failure(installed.error()));
      });
}

}  // namespace tidewick::shell
