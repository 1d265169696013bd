// The self-update as the page uses it: check for a newer release, download
// and install the one a check found, and restart into it. The work blocks, so
// it runs on the worker pool; answers come back on the main thread.
//
// The silent check at start and the update button run side by side without
// knowing of each other: each check's answer names its own offer, and an
// install acts on the offer the page hands back, whatever other checks found
// or failed to find in the meantime.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "runtime/app_handle.h"
#include "runtime/lifetime.h"
#include "shell/command_result.h"
#include "update/updater.h"

namespace tidewick::shell {

// The update's blocking steps; tests put stand-ins here.
struct UpdateSteps {
  std::function<Result<std::optional<update::UpdateInfo>>(const update::UpdateSettings&)> check =
      update::check_for_update;
  std::function<Status(const update::UpdateSettings&, const update::UpdateInfo&)> install =
      update::download_and_install;
  std::function<Status(const update::UpdateSettings&)> start_new = update::start_new_instance;
};

class UpdateService {
 public:
  // `settings` are taken once at start-up (see build_update_settings);
  // `request_exit` ends the Launcher with a status.
  UpdateService(runtime::AppHandle& app, std::function<void(int)> request_exit,
                update::UpdateSettings settings, UpdateSteps steps = {})
      : app_(app),
        request_exit_(std::move(request_exit)),
        settings_(std::move(settings)),
        steps_(std::move(steps)) {}

  // Answers {"version": …, "offer": n} for a newer release, null when there
  // is none, or the failure's text. Main thread only.
  void check(Reply reply);

  // Installs the release of offer `offer` (from a check's answer), once; null
  // when installed, an error when no check offered it or the installation
  // failed. One install at a time: while one runs, another is refused, and
  // once one has installed, every other offer is gone, so that a slower path
  // cannot put an older release over the newer one. Main thread only.
  void download_and_install(std::optional<std::int64_t> offer, Reply reply);

  // Starts a new copy of the Launcher and ends this one with code 0; answers
  // only when the new copy could not be started (with the failure's text).
  // Main thread only.
  void restart(Reply reply);

 private:
  // Offers kept for an install that has not come yet; the oldest go first.
  static constexpr std::size_t kKeptOffers = 8;

  runtime::AppHandle& app_;
  const std::function<void(int)> request_exit_;
  const update::UpdateSettings settings_;
  const UpdateSteps steps_;
  std::map<std::int64_t, update::UpdateInfo> offers_;  // main thread only
  std::int64_t next_offer_ = 1;                        // main thread only
  bool installing_ = false;                            // main thread only
  runtime::Lifetime lifetime_;                         // for the answers of work still running
};

}  // namespace tidewick::shell
