/*
 * Passes the page's first sign of life and the Engine's start and end on to the trial channel, and
 * does nothing when there is no channel.
 */
#include "shell/start_proof.h"

#include <string>

#include "runtime/main_thread.h"
#include "update/release_trial.h"

namespace tidewick::shell {

void StartProof::page_heard() {
  runtime::assert_main_thread();
  if (!report_ || page_told_) return;
  page_told_ = true;
  report_->send(update::kTrialShown);
}

engine::EngineWatch StartProof::engine_watch() const {
  if (!report_) return {};
  return {
      .started = [report = report_] { report->send(update::kTrialEngineStarted); },
      .ended =
          [report = report_](int exit_code) {
            // An exit code of 3 is sent as the kTrialEngineEnded text, a space and "3".
            report->send(std::string(update::kTrialEngineEnded) + " " + std::to_string(exit_code));
          },
  };
}

}  // namespace tidewick::shell
