// Splitting absolute URLs into the parts the Launcher decides on: which origin
// a page belongs to, and which host a request went to. One reading of a URL
// for the whole program, so that the decisions cannot disagree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewick::url {

struct Authority {
  std::string scheme;  // lower case
  std::string host;    // lower case, without user information or port; IPv6 in brackets
  std::string port;    // as written, empty when none
};

// The scheme and authority of an absolute URL ("scheme://[user@]host[:port]…");
// nothing when it has no authority or an empty host.
std::optional<Authority> authority_of(std::string_view url);

// "scheme://host[:port]", or empty when the URL has no authority.
std::string origin(std::string_view url);

// "scheme://host", the origin without its port, or empty.
std::string origin_without_port(std::string_view url);

// "host[:port]" for texts that must name a server but not the path, query or
// user information of a request; empty when the URL has no authority.
std::string host_and_port(std::string_view url);

// ASCII letters in lower case, as schemes and host names compare.
std::string lower(std::string_view text);

}  // namespace tidewick::url
