// google_login: the desktop sign-in with PKCE, a loopback redirect and the
// account service's exchange.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.h"
#include "platform/browser.h"

namespace tidewick::signin {

struct SignInResult {
  std::string email;
  std::string jwt;
  std::string name;
  std::string orgId;  // NOLINT(readability-identifier-naming): the page's member name
};

// {"email":…,"jwt":…,"name":…,"orgId":…}
nlohmann::json to_json(const SignInResult& result);

struct SignInSettings {
  std::string client_id;
  std::string authorization_endpoint;
  std::string account_service_base_url;
  std::chrono::milliseconds wait_limit = std::chrono::seconds(300);
};

// The settings this build was made with.
SignInSettings build_sign_in_settings();

// One sign-in attempt. Blocks until the browser came back (or the wait limit
// passed) and the account service answered; run it on the worker pool.
Result<SignInResult> google_login(const SignInSettings& settings, platform::BrowserOpener& browser);

}  // namespace tidewick::signin
