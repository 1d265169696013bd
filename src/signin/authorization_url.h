// The address the browser is sent to, and the redirect URI it comes back to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewick::signin {

// Byte-wise percent-encoding: ASCII letters, digits and "-._~" are copied,
// every other byte becomes "%" and two uppercase hex digits.
std::string percent_encode(std::string_view text);

// "http://127.0.0.1:<port>/"
std::string redirect_uri_for_port(std::uint16_t port);

struct AuthorizationRequest {
  std::string_view endpoint;   // scheme, host and path, no query
  std::string_view client_id;  // printable ASCII, sent as it is
  std::string_view redirect_uri;
  std::string_view code_challenge;  // base64url, sent as it is
};

// The endpoint with exactly these query parameters, in this order: client_id,
// redirect_uri, response_type=code, scope "openid email profile",
// code_challenge, code_challenge_method=S256, access_type=offline,
// prompt=select_account.
std::string authorization_url(const AuthorizationRequest& request);

}  // namespace tidewick::signin
