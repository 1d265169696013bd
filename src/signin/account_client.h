// The account service's two calls in a sign-in: exchanging the authorization
// code for the Launcher's session token, and reading the profile for the
// workspace id. Answers are read whatever their HTTP status.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tidewick::signin {

inline constexpr std::string_view kSignInFailed = "로그인 실패";

struct ExchangeAnswer {
  std::string jwt;
  std::string name;   // empty when the answer has none
  std::string email;  // empty when the answer has none
};

// A string `jwt` (even "") makes the answer a success; anything else is the
// error text the account service's members compose.
Result<ExchangeAnswer> read_exchange_answer(const nlohmann::json& answer);

// "{error} [{google_status}] {google_error}:{google_error_description} {google_raw}",
// or `error` alone when the service passed on nothing from the exchange.
std::string exchange_error_text(const nlohmann::json& answer);

// `activeWorkspaceId` when it is a string (even ""), else the `id` of the
// first of `workspaces`, else "".
std::string workspace_id(const nlohmann::json& profile);

class AccountClient {
 public:
  // `base_url`: scheme and host, no trailing "/".
  explicit AccountClient(std::string base_url) : base_url_(std::move(base_url)) {}

  Result<ExchangeAnswer> exchange(std::string_view code, std::string_view code_verifier,
                                  std::string_view redirect_uri) const;

  Result<std::string> workspace_id(std::string_view jwt) const;

 private:
  std::string base_url_;
};

}  // namespace tidewick::signin
