// A proxy as the system's settings name it, and the texts that say what a
// proxy did to a request. The same on every system: Linux reads the address
// from the desktop's resolver, Windows from the user's Internet settings.
//
// A proxy's address may carry the user's credentials
// ("http://user:secret@proxy.corp:3128"). Only `where()` may be logged or
// shown: it names the host and port alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::proxy {

struct Proxy {
  // "http", "https", "socks4", "socks4a", "socks5", "socks5h", or "socks"
  // (a SOCKS proxy of either version, as desktops' settings name one)
  std::string scheme;
  std::string host;  // lower case; IPv6 in brackets
  int port = 0;      // the scheme's usual port when the address names none
  std::string user;  // percent-decoded; empty when the address carries none
  std::string password;

  // "host:port", for texts and the log.
  std::string where() const;
  bool has_credentials() const { return !user.empty() || !password.empty(); }
};

// Reads one proxy address: "scheme://[user[:password]@]host[:port][/]", or a
// bare "host[:port]", which is an HTTP proxy (as Windows writes them).
// Nothing for "direct://", which means no proxy; an error, naming no
// credentials, for anything else that is not a proxy this client can use.
Result<std::optional<Proxy>> parse(std::string_view address);

// The proxy could not be reached: no such host, nothing listening, or no
// answer in time.
std::string cannot_reach_text(const Proxy& proxy);
// The proxy still asks for a sign-in (407) after it was answered, or there
// was nothing to answer it with.
std::string sign_in_required_text(const Proxy& proxy, long status);
// The proxy refused to open the tunnel to the server, or ended it.
std::string tunnel_refused_text(const Proxy& proxy, long status);
// The same two, where the system chose the proxy and does not name it.
std::string sign_in_required_text(long status);
std::string tunnel_refused_text(long status);

}  // namespace tidewick::proxy
