// The process facility as the page uses it: restart the Launcher into the
// version now installed.
#pragma once

#include "platform/update/updater.h"
#include "shell/command_dispatcher.h"
#include "shell/facility.h"

namespace tidewick::shell {

class ProcessFacility final : public Facility {
 public:
  std::string_view name() const override { return "process"; }
  Status init(AppHandle& app) override;

  // Starts a new copy of the Launcher and ends this one with code 0; answers
  // only when the new copy could not be started (with the failure's text).
  void restart(Reply reply);

 private:
  AppHandle* app_ = nullptr;
  update::UpdateSettings settings_;
};

}  // namespace tidewick::shell
