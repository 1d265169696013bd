#include "signin/google_login.h"

#include "common/log.h"
#include "config/build_settings.h"
#include "signin/account_client.h"
#include "signin/authorization_url.h"
#include "signin/callback_server.h"
#include "signin/code_channel.h"
#include "signin/pkce.h"

namespace tidewick::signin {

nlohmann::json to_json(const SignInResult& result) {
  return {
      {"email", result.email}, {"jwt", result.jwt}, {"name", result.name}, {"orgId", result.orgId}};
}

SignInSettings build_sign_in_settings() {
  return {std::string(build::kGoogleClientId), std::string(build::kGoogleAuthorizationEndpoint),
          std::string(build::kAccountServiceBaseUrl)};
}

namespace {

Result<SignInResult> attempt(const SignInSettings& settings, platform::BrowserOpener& browser) {
  const std::string verifier = make_code_verifier();
  const std::string challenge = code_challenge(verifier);

  auto listener = open_loopback_listener();
  if (!listener) return Error{listener.error()};
  const std::string redirect_uri = redirect_uri_for_port(listener->port());

  auto [sender, receiver] = make_code_channel();
  if (auto started = start_callback_thread(std::move(*listener), std::move(sender)); !started) {
    return Error{started.error()};
  }

  const std::string url = authorization_url(
      {settings.authorization_endpoint, settings.client_id, redirect_uri, challenge});
  // On failure the callback thread stays behind: it holds a thread and the
  // listening port until a request arrives or the Launcher exits.
  if (auto opened = browser.open(url); !opened) {
    // Said once here in the user's words for every system; any other failure
    // keeps the system's own text.
    if (opened.no_browser()) {
      log::error("sign-in", "no browser: " + opened.error());
      return Error{std::string(kNoBrowser)};
    }
    return Error{opened.error()};
  }

  const auto code = receiver.receive_for(settings.wait_limit);
  if (!code) return Error{std::string(kSignInTimedOut)};
  if (code->empty()) return Error{std::string(kNoAuthorizationCode)};

  const AccountClient account_service(settings.account_service_base_url);
  auto exchanged = account_service.exchange(*code, verifier, redirect_uri);
  if (!exchanged) return Error{exchanged.error()};
  auto org_id = account_service.workspace_id(exchanged->jwt);
  if (!org_id) return Error{org_id.error()};

  return SignInResult{std::move(exchanged->email), std::move(exchanged->jwt),
                      std::move(exchanged->name), std::move(*org_id)};
}

}  // namespace

// The log says how an attempt went, never with what: no code, verifier,
// token, e-mail or profile field.
Result<SignInResult> google_login(const SignInSettings& settings,
                                  platform::BrowserOpener& browser) {
  log::info("sign-in", "started");
  auto result = attempt(settings, browser);
  if (result) {
    log::info("sign-in", "ended: signed in");
  } else {
    log::error("sign-in", "failed: " + result.error());
  }
  return result;
}

}  // namespace tidewick::signin
