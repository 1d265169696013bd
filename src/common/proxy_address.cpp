#include "common/proxy_address.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/url.h"

namespace tidewick::proxy {
namespace {

struct KnownScheme {
  std::string_view name;
  int usual_port;
};
constexpr std::array<KnownScheme, 7> kSchemes{{{"http", 80},
                                               {"https", 443},
                                               {"socks", 1080},
                                               {"socks4", 1080},
                                               {"socks4a", 1080},
                                               {"socks5", 1080},
                                               {"socks5h", 1080}}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits are the byte they name; anything else is kept.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// " (status)" after a text, when there is one.
std::string with_status(std::string text, long status) {
  if (status > 0) text += " (" + std::to_string(status) + ")";
  return text;
}

}  // namespace

std::string Proxy::where() const { return host + ":" + std::to_string(port); }

Result<std::optional<Proxy>> parse(std::string_view address) {
  std::string text(address);
  if (url::lower(text.substr(0, 9)) == "direct://") return std::optional<Proxy>{};
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const auto parts = url::authority_of(text);
  if (!parts) return Error{"not a proxy address"};
  const auto known = std::find_if(kSchemes.begin(), kSchemes.end(),
                                  [&](const KnownScheme& s) { return s.name == parts->scheme; });
  if (known == kSchemes.end()) return Error{"a proxy of an unknown kind (" + parts->scheme + ")"};

  Proxy proxy;
  proxy.scheme = parts->scheme;
  proxy.host = parts->host;
  proxy.port = known->usual_port;
  if (!parts->port.empty()) {
    int port = 0;
    const auto* end = parts->port.data() + parts->port.size();
    const auto [last, error] = std::from_chars(parts->port.data(), end, port);
    if (error != std::errc() || last != end || port < 1 || port > 65535) {
      return Error{"a proxy address with a bad port (" + parts->host + ")"};
    }
    proxy.port = port;
  }
  // What precedes the last '@' of the authority is the user information.
  const std::string_view rest = std::string_view(text).substr(text.find("://") + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const auto colon = info.find(':');
    proxy.user = percent_decoded(info.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decoded(info.substr(colon + 1));
  }
  return std::optional<Proxy>{std::move(proxy)};
}

std::string cannot_reach_text(const Proxy& proxy) {
  return "프록시에 연결할 수 없습니다 (" + proxy.where() + ")";
}

std::string sign_in_required_text(const Proxy& proxy, long status) {
  return with_status("프록시(" + proxy.where() + ")가 로그인을 요구합니다", status);
}

std::string tunnel_refused_text(const Proxy& proxy, long status) {
  return with_status("프록시(" + proxy.where() + ")가 서버와의 연결을 거부했습니다", status);
}

std::string sign_in_required_text(long status) {
  return with_status("프록시가 로그인을 요구합니다", status);
}

std::string tunnel_refused_text(long status) {
  return with_status("프록시가 서버와의 연결을 거부했습니다", status);
}

}  // namespace tidewick::proxy
