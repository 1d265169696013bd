// The proxy a request takes where WinHTTP does not choose it itself: from the
// user's Internet settings, as the system would (automatic detection and the
// configuration script first, then the fixed proxy and its bypass list).
#pragma once

#include <optional>
#include <string>

#include "common/proxy_address.h"
#include "common/result.h"

namespace tidewick::platform {

struct UserProxy {
  std::optional<proxy::Proxy> proxy;  // nothing: direct
  std::string bypass_list;            // the fixed proxy's, for the request's redirects
};

// Whether WinHTTP chooses each request's proxy itself from the system's
// settings (the automatic access type). Wine's WinHTTP accepts that access
// type but goes direct with it, so it is not taken there.
bool automatic_proxy_honoured();

// The user's proxy for `url` ("https://host:port/..."), whose scheme and host
// are given. An error when the settings name a proxy WinHTTP cannot use.
Result<UserProxy> user_proxy_for(const std::wstring& url, const std::string& scheme,
                                 const std::string& host);

}  // namespace tidewick::platform
