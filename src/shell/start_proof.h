// What the first start of a newly installed release tells the watcher that
// the earlier release left behind (update/release_trial.h): that its page
// shows in the window, that its Engine started, and that its Engine ended.
// Any other start has no watcher and tells nobody.
#pragma once

#include <memory>

#include "engine/engine_link.h"
#include "ports/trial_report.h"

namespace tidewick::shell {

class StartProof {
 public:
  // `report`: this start's channel to its watcher, or nullptr.
  explicit StartProof(std::unique_ptr<platform::TrialReport> report) : report_(std::move(report)) {}

  // The application's page talks through the bridge: it has loaded and runs
  // in the window. Told once. Main thread only.
  void page_heard();

  // The Engine's start and end, told as they happen. The callbacks keep the
  // channel for as long as the Engine's reader may call them.
  engine::EngineWatch engine_watch() const;

 private:
  std::shared_ptr<platform::TrialReport> report_;
  bool page_told_ = false;
};

}  // namespace tidewick::shell
