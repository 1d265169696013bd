// The proxies the desktop's settings choose for one address, through GIO's
// proxy resolver: GNOME's or KDE's settings, a PAC file or WPAD (run by
// glib-networking and libproxy), and the *_proxy environment variables, each
// where the desktop uses them. Looked up here in the short-lived helper, so
// that the resolver's libraries, a PAC file's script and its download never
// enter the Launcher's own process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tidewick::https_helper {

// The proxy addresses to try, in order ("direct://" for none, credentials
// included where the settings carry them). When the resolver fails, the
// request goes direct, as the desktop's own programs do. A PAC file may take
// a while to fetch and run: `keep_going` is called about once a second while
// the lookup waits, and its false ends the lookup with nothing.
std::optional<std::vector<std::string>> proxies_for(const std::string& url,
                                                    const std::function<bool()>& keep_going);

}  // namespace tidewick::https_helper
