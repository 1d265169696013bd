// How an install ends once its journal is on disk: finished forward once its
// release is proven, else taken back to the earlier release, whether this
// process's install failed, its trial ended, or an install was cut short (a
// kill, a power cut) and is found at the next start. Called on the
// installing thread with the Launcher's folder locked; an error leaves the
// journal for the next try, and says where the earlier release is kept.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "ports/install_system.h"

namespace tidewick::update {

// How an install is finished.
enum class Finish {
  kAsJournaled,  // this process's own install: forward once everything is in place, else back
  kCutShort,     // the same, for an install that was cut short (the log says so)
  kBack,         // this process's install failed: back, whatever the journal says
};

// Finishes the install that the journal in `dir` describes, forward or back,
// and removes what is left of it; nothing to do without a journal. A damaged
// journal (only the first can be: nothing was done yet) is removed.
Status finish_journal(platform::InstallSystem& system, const std::filesystem::path& dir,
                      Finish how = Finish::kAsJournaled);

// Takes back this process's install in `dir` that failed with `failure`, and
// says what that leaves (the scratch folder, when it cannot be removed).
Status taken_back(platform::InstallSystem& system, const Status& failure,
                  const std::filesystem::path& dir, const std::filesystem::path& scratch);

}  // namespace tidewick::update
