/*
 * Builds the browser's address by plain concatenation. The redirect URI and the scope pass through
 * percent_encode; the other values are appended as given, so they must already be fit for a URL.
 */
#include "signin/authorization_url.h"

namespace tidewick::signin {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters for each byte, so the loop never reallocates.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string redirect_uri_for_port(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

std::string authorization_url(const AuthorizationRequest& request) {
  std::string url(request.endpoint);
  url += "?client_id=";
  url += request.client_id;
  url += "&redirect_uri=";
  url += percent_encode(request.redirect_uri);
  url += "&response_type=code&scope=";
  url += percent_encode("openid email profile");
  url += "&code_challenge=";
  url += request.code_challenge;
  url += "&code_challenge_method=S256&access_type=offline&prompt=select_account";
  return url;
}

}  // namespace tidewick::signin
