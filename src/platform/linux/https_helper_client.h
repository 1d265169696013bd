// The Launcher's side of its HTTPS helper: one request, made by a helper
// process started for it, with the body handed to the caller's sink here.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/linux/posix_process.h"
#include "ports/https_client.h"

namespace tidewick::platform {

struct HelperLimits {
  // How long past the request's own time limit the helper may go on before
  // it is ended: its own limits end the transfer first.
  std::chrono::milliseconds margin{std::chrono::seconds(10)};
  // How long the helper may say nothing (it gives a sign of life every
  // second) before it counts as hung and is ended.
  std::chrono::milliseconds silence{std::chrono::seconds(15)};
  // How long it may take to end once it has answered.
  std::chrono::milliseconds exit_after_answer{std::chrono::seconds(5)};
};

// Starts `helper` (no arguments, the Launcher's environment), hands it
// `request` over its standard input and reads the answer from its standard
// output. A helper that dies, hangs or writes anything but the answer ends
// the request with an error naming the host; the helper is always ended and
// waited for before this returns.
Result<long> download_through_helper(const Program& helper, const HttpRequest& request,
                                     const std::function<bool(std::string_view piece)>& sink,
                                     const HelperLimits& limits = {});

// The HTTPS helper of the Launcher's own release, from the Launcher's folder:
// held from the first call (at the start of the Launcher, before anything
// else can change the folder) for as long as the process runs, so that every
// request is made by that helper, even once the folder has been swapped away
// or the helper replaced by a later release. The error says why there is
// none, and stays.
const Result<Program>& own_https_helper();

}  // namespace tidewick::platform
