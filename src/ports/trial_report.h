// The new Launcher's end of the channel to its watcher, when it was started
// as a release on trial after an update (update/release_trial.h): the
// watcher, of the earlier release, hands it over at the start, and the
// Launcher writes what it has shown of itself.
#pragma once

#include <memory>
#include <string_view>

namespace tidewick::platform {

class TrialReport {
 public:
  virtual ~TrialReport() = default;
  // Writes `line` and a line feed. Never blocks for long; a watcher that is
  // gone, or a channel that is full, changes nothing. Any thread.
  virtual void send(std::string_view line) = 0;
};

// This start's channel, when the watcher gave one: taken once from the
// environment (the variable the watcher set, then removed, so that the
// programs the Launcher starts neither see it nor inherit the channel);
// nullptr for any other start. Call at start-up, before other threads.
std::unique_ptr<TrialReport> take_trial_report();

}  // namespace tidewick::platform
