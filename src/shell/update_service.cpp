/*
 * Runs the update's blocking steps in the background and handles their results on the main thread,
 * where the offers and the install flag are used without a lock. A check stores what it found
 * under a new number, the page hands that number back, and an install takes the entry out of the
 * map. Each result handler tests its lifetime token before it touches a member, and sends no reply
 * once the service is gone.
 */
#include "shell/update_service.h"

#include <string>
#include <utility>

#include "common/log.h"
#include "runtime/main_thread.h"

namespace tidewick::shell {

// The work copies the settings and steps: it may outlive the service when the
// Launcher exits while a download is running. What it hands back to the main
// thread reaches the service through its token, and does nothing once the
// service is gone.

void UpdateService::check(Reply reply) {
  runtime::assert_main_thread();
  runtime::run_blocking(
      app_, [settings = settings_, check = steps_.check] { return check(settings); },
      [this, alive = lifetime_.token(),
       reply = std::move(reply)](Result<std::optional<update::UpdateInfo>> found) {
        if (!alive.alive()) return;
        if (!found) {
          log::error("update", "check failed: " + found.error());
          return reply(CommandResult::failure(found.error()));
        }
        // The outer Result says whether the check worked, the optional inside it whether there is
        // a release.
        if (!*found) {
          log::info("update", "check: " + settings_.current_version + " is the newest");
          return reply(CommandResult::success(nlohmann::json(nullptr)));
        }
        log::info("update", "check: " + (*found)->version + " is offered, " +
                                settings_.current_version + " runs");
        const std::int64_t offer = next_offer_++;
        // Copied before the next step moves the UpdateInfo into the map, since the answer still
        // needs the version.
        const std::string version = (*found)->version;
        offers_.emplace(offer, std::move(**found));
        // Numbers only grow, so begin() is the oldest offer: with 1 to 8 stored, adding 9 drops 1,
        // and a later install of offer 1 is refused.
        if (offers_.size() > kKeptOffers) offers_.erase(offers_.begin());
        reply(CommandResult::success(nlohmann::json{{"version", version}, {"offer", offer}}));
      });
}

void UpdateService::download_and_install(std::optional<std::int64_t> offer, Reply reply) {
  runtime::assert_main_thread();
  // A missing number and an unknown one both become end(), so one test refuses both.
  const auto found = offer ? offers_.find(*offer) : offers_.end();
  if (found == offers_.end()) {
    return reply(CommandResult::failure("no update was found to install"));
  }
  // Tested before the offer is taken out, so a refused install leaves its offer in the map.
  if (installing_) return reply(CommandResult::failure("an update is already being installed"));
  installing_ = true;
  update::UpdateInfo update = std::move(found->second);
  // The offer is used up even if the installation then fails; another try needs a new check.
  offers_.erase(found);
  const std::string versions = settings_.current_version + " to " + update.version;
  log::info("update", "installing " + versions);
  runtime::run_blocking(
      app_,
      [settings = settings_, install = steps_.install, update = std::move(update)] {
        return install(settings, update);
      },
      [this, alive = lifetime_.token(), versions, reply = std::move(reply)](Status installed) {
        if (!alive.alive()) return;
        installing_ = false;
        if (!installed) {
          log::error("update", "install of " + versions + " failed: " + installed.error());
          return reply(CommandResult::failure(installed.error()));
        }
        log::info("update", "installed " + versions);
        // Also drops offers that other checks stored while this install was running.
        offers_.clear();
        reply(CommandResult::success());
        // The installer has taken over: it replaces this Launcher and starts
        // the new one. The Engine is not told.
        if (settings_.installer_restarts) request_exit_(0);
      });
}

void UpdateService::restart(Reply reply) {
  runtime::assert_main_thread();
  runtime::run_blocking(
      app_, [settings = settings_, start_new = steps_.start_new] { return start_new(settings); },
      [this, alive = lifetime_.token(), reply = std::move(reply)](Status started) {
        if (!alive.alive()) return;
        // After a failed start this Launcher keeps running, so the page can ask again.
        if (!started) {
          log::error("update", "the new version cannot be started: " + started.error());
          return reply(CommandResult::failure(started.error()));
        }
        log::info("update", "restarting into the new version");
        request_exit_(0);
      });
}

}  // namespace tidewick::shell
