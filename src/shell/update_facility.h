// The self-update facility as the page uses it: check for a newer release,
// then download and install the one found. The work blocks, so it runs on the
// worker pool; answers come back on the main thread.
#pragma once

#include <optional>

#include "platform/update/updater.h"
#include "shell/command_dispatcher.h"
#include "shell/facility.h"

namespace tidewick::shell {

class UpdateFacility final : public Facility {
 public:
  std::string_view name() const override { return "self-update"; }
  Status init(AppHandle& app) override;

  // Answers {"version": …} for a newer release, null when there is none, or
  // the failure's text. Remembers what it found for download_and_install.
  void check(Reply reply);

  // Installs the release found by the last check; null when installed, an
  // error when the last check found none or the installation failed.
  void download_and_install(Reply reply);

 private:
  AppHandle* app_ = nullptr;
  update::UpdateSettings settings_;
  std::optional<update::UpdateInfo> found_;  // main thread only
};

}  // namespace tidewick::shell
