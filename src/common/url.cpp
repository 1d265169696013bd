#include "common/url.h"

#include <algorithm>
#include <cctype>

namespace tidewick::url {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower needs a value in the unsigned char range; a negative char would be undefined
  // behaviour.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<Authority> authority_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(colon + 3);
  // Cut here first, so that an '@' or ':' in the path or query is not taken for part of the
  // authority.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last ':' that is not inside an IPv6 address.
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  std::string_view host = authority, port;
  // "[::1]:8080" has ']' at 4 and its last ':' at 5, so the port is 8080; in "[::1]" the last ':'
  // is at 2 and stays in the host.
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return std::nullopt;
  return Authority{lower(url.substr(0, colon)), lower(host), std::string(port)};
}

std::string origin(std::string_view url) {
  const auto parts = authority_of(url);
  if (!parts) return {};
  return parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

std::string origin_without_port(std::string_view url) {
  const auto parts = authority_of(url);
  return parts ? parts->scheme + "://" + parts->host : std::string();
}

std::string host_and_port(std::string_view url) {
  const auto parts = authority_of(url);
  if (!parts) return {};
  return parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

}  // namespace tidewick::url
