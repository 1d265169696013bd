// The tests' line to the stand-in: a TCP listener on 127.0.0.1 at the port
// in TIDEWICK_WEBVIEW2_STAND_IN_PORT. One JSON object per line each way: a
// request, then its answer.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

namespace webview2_stand_in {

// Starts listening once, if the port is set; each request is answered by
// `serve`, which runs on the UI thread from its message loop.
void start_control_channel(std::function<nlohmann::json(const nlohmann::json&)> serve);

}  // namespace webview2_stand_in
