#include "signin/google_login.h"

#include "config/build_settings.h"

namespace tidewick::signin {

nlohmann::json to_json(const SignInResult& result) {
  return {{"email", result.email}, {"jwt", result.jwt}, {"name", result.name}, {"orgId", result.orgId}};
}

SignInSettings build_sign_in_settings() {
  return {std::string(build::kGoogleClientId), std::string(build::kGoogleAuthorizationEndpoint),
          std::string(build::kAccountServiceBaseUrl)};
}

Result<SignInResult> google_login(const SignInSettings&, platform::BrowserOpener&) {
  return Error{"로그인 실패"};
}

}  // namespace tidewick::signin
