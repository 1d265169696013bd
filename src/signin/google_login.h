// google_login: the desktop sign-in with PKCE, a loopback redirect and the
// account service's exchange.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ports/browser.h"

namespace tidewick::signin {

struct SignInResult {
  std::string email;
  std::string jwt;
  std::string name;
  std::string orgId;  // NOLINT(readability-identifier-naming): the page's member name
};

// {"email":…,"jwt":…,"name":…,"orgId":…}
nlohmann::json to_json(const SignInResult& result);

// How long an attempt waits for the browser to come back.
inline constexpr std::chrono::seconds SIGN_IN_WAIT_LIMIT{300};

// The flow's own failure texts, shown to the user after the page's prefix.
inline constexpr std::string_view kSignInTimedOut = "로그인 시간이 초과됐습니다.";
inline constexpr std::string_view kNoAuthorizationCode = "인증 코드를 받지 못했습니다.";
// The system has no program to open web pages with (no default browser).
inline constexpr std::string_view kNoBrowser =
    "웹 페이지를 열 프로그램(기본 웹 브라우저)이 없습니다. 웹 브라우저를 설치하거나 기본 "
    "브라우저로 지정한 뒤 다시 시도하세요.";

struct SignInSettings {
  std::string client_id;
  std::string authorization_endpoint;
  std::string account_service_base_url;
  std::chrono::milliseconds wait_limit = SIGN_IN_WAIT_LIMIT;  // tests shorten it
};

// The settings this build was made with.
SignInSettings build_sign_in_settings();

// One sign-in attempt. Blocks until the browser came back (or the wait limit
// passed) and the account service answered; run it on the worker pool.
Result<SignInResult> google_login(const SignInSettings& settings, platform::BrowserOpener& browser);

}  // namespace tidewick::signin
