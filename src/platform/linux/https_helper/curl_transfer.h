// One HTTP(S) transfer with libcurl, TLS always verified: the HTTPS helper's
// work, in its own process.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"
#include "platform/https_client.h"

namespace tidewick::https_helper {

// Performs `request`, handing the body to `sink` as it arrives; `sink`
// returning false ends the transfer. `keep_going` is called now and then
// (about once a second while nothing arrives); false ends the transfer too.
// Returns the status, or the transfer's error text without the host, which
// the Launcher adds.
Result<long> transfer(const platform::HttpRequest& request,
                      const std::function<bool(std::string_view piece)>& sink,
                      const std::function<bool()>& keep_going);

}  // namespace tidewick::https_helper
