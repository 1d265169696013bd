// The trial of a release that was just installed: the waiter starts the new
// Launcher and watches it from outside until it has shown that it starts, or
// that it does not (update/release_trial.h decides which).
//
// The Launcher is started in a job of the waiter's own, which its Engine and
// every other program it starts join, so that all of them can be ended
// together when it fails; the job does not end them when the waiter ends.
// The Launcher inherits one handle: the write end of a pipe, named in
// $TIDEWICK_RELEASE_TRIAL (platform/trial_report.h), on which it reports.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <string>

#include "update/release_trial.h"

namespace tidewick::platform {

struct TrialOutcome {
  update::ReleaseTrial::Verdict verdict;
  std::string seen;  // what was seen, for the log
};

// Starts the Launcher in `install_dir` and watches it until the verdict. On
// kFailed the Launcher and all it started have ended when this returns; on
// kStarted they run on.
TrialOutcome watch_new_release(const std::wstring& install_dir,
                               update::ReleaseTrial::Limits limits);

}  // namespace tidewick::platform
