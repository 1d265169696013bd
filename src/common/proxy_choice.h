// Which proxy a request takes, from the user's proxy settings as Windows
// keeps them: automatic detection and a configuration script first, then the
// fixed proxy and the hosts that bypass it. Pure: the settings and the
// script's answer are read by the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/proxy_address.h"
#include "common/result.h"

namespace tidewick::proxy {

struct UserSettings {
  bool auto_detect = false;     // look the configuration script up on the network
  std::string auto_config_url;  // the configuration script's address, or empty
  // "host:port", or per scheme: "http=host:port;https=host:port"; empty for none.
  std::string proxy_list;
  // Hosts that bypass the fixed proxy: "*.corp;10.*;<local>" ("<local>": any
  // host without a dot).
  std::string bypass_list;

  bool wants_script() const { return auto_detect || !auto_config_url.empty(); }
};

// `script_answer` is what the script said for the request's address: a proxy
// list, or empty for direct; nothing when no script was asked or none was
// found. Nothing (direct) when no proxy applies to `scheme://host`; an error,
// naming no credentials, when the proxy that applies cannot be read.
Result<std::optional<Proxy>> choose(const UserSettings& settings,
                                    const std::optional<std::string>& script_answer,
                                    std::string_view scheme, std::string_view host);

}  // namespace tidewick::proxy
