// One HTTP(S) transfer with libcurl, TLS always verified: the HTTPS helper's
// work, in its own process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/proxy_address.h"
#include "ports/https_client.h"

namespace tidewick::https_helper {

// The way to the server: each proxy in turn (an empty one is "direct"),
// the next one tried only when the one before cannot be reached. Never
// empty: a route with no way is an error of the caller's to report.
using Route = std::vector<std::optional<proxy::Proxy>>;

struct TransferEnd {
  std::optional<long> status;  // the response's status, when one came
  std::string failure;         // otherwise what went wrong
  // `failure` is what a proxy did and names the proxy: the whole error.
  // Otherwise it leaves out the host, which the Launcher adds.
  bool about_proxy = false;
};

// Performs `request` along `route`, handing the body to `sink` as it
// arrives; `sink` returning false ends the transfer. `keep_going` is called
// now and then (about once a second while nothing arrives); false ends the
// transfer too. `on_proxy` hears each proxy the request goes to.
TransferEnd transfer(const platform::HttpRequest& request, const Route& route,
                     const std::function<bool(std::string_view piece)>& sink,
                     const std::function<bool()>& keep_going,
                     const std::function<void(const proxy::Proxy&)>& on_proxy);

}  // namespace tidewick::https_helper
