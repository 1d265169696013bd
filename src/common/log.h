// The diagnostic log. Messages go to the installed sink; by default that is
// standard error, where a desktop session's journal picks them up.
// Never pass a session token, an authorization code or a verifier here.
#pragma once

#include <functional>
#include <string_view>

namespace tidewick::log {

using Sink = std::function<void(std::string_view message)>;

void error(std::string_view message);

// Replaces the sink (tests capture messages with it); returns the previous one.
Sink set_sink(Sink sink);

}  // namespace tidewick::log
