// The new Launcher's side of the trial of a release that was just installed:
// the watcher outside it (the earlier release) passes a channel in
// $TIDEWICK_RELEASE_TRIAL, and the Launcher reports on it what shows that it
// has started ("shown", "engine-started", "engine-ended <status>").
#pragma once

#include <memory>
#include <string_view>

namespace tidewick::platform {

class TrialReport {
 public:
  virtual ~TrialReport() = default;
  // Sends one line. Never blocks for long; a watcher that is gone is ignored.
  virtual void send(std::string_view line) = 0;
};

// The channel the environment names, once: the variable is removed, so that
// no program this Launcher starts inherits it. Nothing when there is none.
std::unique_ptr<TrialReport> take_trial_report();

}  // namespace tidewick::platform
