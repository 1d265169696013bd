#include "signin/google_login.h"
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "ports/https_client.h"
#include "signin/account_client.h"
#include "signin/authorization_url.h"
#include "signin/callback_server.h"
#include "signin/pkce.h"
#include "signin/result_page.h"
#include "signin/support/demo_account_service.h"
#include "signin/support/loopback_client.h"

namespace tidewick::signin {
namespace {

using namespace std::chrono_literals;
using testing::DemoAccountService;
using testing::ScriptedBrowser;

// The default wait of 60 s is far longer than a scripted sign-in needs, so a timeout here means
// that the flow got stuck.
SignInSettings settings_for(const DemoAccountService& demo,
                            std::chrono::milliseconds wait_limit = 60s) {
  return {"tidewick-test-client", demo.authorization_endpoint(), demo.base_url(), wait_limit};
}

// A browser that is asked to open and does nothing more (or fails).
class IdleBrowser final : public platform::BrowserOpener {
 public:
  // With the default answer the attempt believes a browser has opened and goes on to wait; with an
  // error it ends at once with that error.
  explicit IdleBrowser(platform::OpenResult answer = ok_status()) : answer_(std::move(answer)) {}
  platform::OpenResult open(const std::string& url) override {
    url_ = url;
    return answer_;
  }
  // Not locked: read it only after google_login has returned, or after the future running it has
  // been waited for.
  std::string url_;

 private:
  platform::OpenResult answer_;
};

// Returns the value still percent-encoded, or "" when the parameter is absent. The leading [?&]
// stops a match on the tail of a longer name. The name goes into the pattern unescaped, so it must
// hold no regex characters.
std::string query_value(const std::string& url, const std::string& name) {
  std::smatch match;
  std::regex_search(url, match, std::regex("[?&]" + name + "=([^&]*)"));
  return match[1].str();
}

std::uint16_t redirect_port(const std::string& url) {
  const std::string prefix = percent_encode("http://127.0.0.1:");
  const std::string encoded = query_value(url, "redirect_uri");
  return static_cast<std::uint16_t>(std::stoi(encoded.substr(prefix.size())));
}

TEST(GoogleLogin, SignsInThroughTheBrowserAndTheAccountService) {
  DemoAccountService demo;
  ScriptedBrowser browser("continue");
  const auto result = google_login(settings_for(demo), browser);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->name, "Demo User");
  EXPECT_EQ(result->email, "demo.user@tidewick.test");
  EXPECT_EQ(result->orgId, "ws-demo-1");
  // Comparing the dumped text pins the exact set of keys as well as the values; the token is
  // spliced in from the result.
  EXPECT_EQ(to_json(result.value()).dump(), R"({"email":"demo.user@tidewick.test","jwt":")" +
                                                result->jwt +
                                                R"(","name":"Demo User","orgId":"ws-demo-1"})");

  // The user saw the demo's page, then the Launcher's own answer.
  const auto pages = browser.pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].status, 200);
  EXPECT_NE(pages[0].body.find("tidewick"), std::string::npos);
  EXPECT_EQ(pages[1].status, 200);
  // rfind with position 0 can match only at the start, so this is a "starts with" test: the
  // browser must end on the very port that the authorization URL named.
  EXPECT_EQ(
      pages[1].url.rfind(
          "http://127.0.0.1:" + std::to_string(redirect_port(browser.opened_url())) + "/?code=", 0),
      0u)
      << pages[1].url;
  EXPECT_EQ(pages[1].body, result_page_html("en-US"));

  // The token is a real session of the account service.
  platform::HttpRequest me;
  me.url = demo.base_url() + "/api/me";
  me.headers = {"Authorization: Bearer " + result->jwt};
  const auto profile = http::http_request(me);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->status, 200);
}

TEST(GoogleLogin, EndsWithTheFlowsOwnTexts) {
  {
    DemoAccountService demo;
    ScriptedBrowser refusing("deny");  // the browser comes back with error=access_denied
    const auto result = google_login(settings_for(demo), refusing);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "인증 코드를 받지 못했습니다.");
  }
  {
    IdleBrowser never_returns;
    // Nothing needs to listen on port 9: without a code there is no exchange to send. The 50 ms
    // limit keeps the wait for the timeout short.
    const auto result = google_login(
        {"client", "https://127.0.0.1:9/o/oauth2/v2/auth", "https://127.0.0.1:9", 50ms},
        never_returns);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "로그인 시간이 초과됐습니다.");
    testing::get(redirect_port(never_returns.url_), "/");  // lets the callback thread end
  }
  {
    IdleBrowser broken(Error{"no browser on this desktop"});
    // The limit is 60 s here, so the browser's error has to end the attempt by itself, long before
    // a timeout could.
    const auto result = google_login(
        {"client", "https://127.0.0.1:9/o/oauth2/v2/auth", "https://127.0.0.1:9", 60s}, broken);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "no browser on this desktop");
    testing::get(redirect_port(broken.url_), "/");
  }
  {
    // No program opens web pages: the user is told so in their words, not
    // the system's.
    IdleBrowser missing(platform::OpenResult::no_browser("Operation not supported"));
    const auto result = google_login(
        {"client", "https://127.0.0.1:9/o/oauth2/v2/auth", "https://127.0.0.1:9", 60s}, missing);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "웹 페이지를 열 프로그램(기본 웹 브라우저)이 없습니다. 웹 브라우저를 설치하거나 "
              "기본 브라우저로 지정한 뒤 다시 시도하세요.");
    testing::get(redirect_port(missing.url_), "/");
  }
}

TEST(GoogleLogin, PassesOnTheAccountServicesAnswers) {
  {
    DemoAccountService demo({"--auto", "approve", "--exchange-error", "google-only"});
    ScriptedBrowser browser;
    const auto result = google_login(settings_for(demo), browser);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "로그인 실패 [400] invalid_grant: ");
  }
  {
    DemoAccountService demo({"--auto", "approve", "--no-workspace"});
    ScriptedBrowser browser;
    const auto result = google_login(settings_for(demo), browser);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->jwt.empty());
    // An account without a workspace still signs in; its orgId is empty rather than an error.
    EXPECT_EQ(result->orgId, "");
  }
}

TEST(GoogleLogin, OverlappingAttemptsKeepTheirOwnPortAndVerifier) {
  IdleBrowser first, second;
  const SignInSettings settings{"client", "https://127.0.0.1:9/o/oauth2/v2/auth",
                                "https://127.0.0.1:9", 300ms};
  // std::launch::async gives both attempts their own thread at once. Under the default policy they
  // could be deferred and run one after the other inside get().
  auto a = std::async(std::launch::async, [&] { return google_login(settings, first); });
  auto b = std::async(std::launch::async, [&] { return google_login(settings, second); });
  // Both futures are waited for before either url_ is read, since the attempts write those fields
  // on their own threads.
  EXPECT_FALSE(a.get().ok());
  EXPECT_FALSE(b.get().ok());
  EXPECT_NE(redirect_port(first.url_), redirect_port(second.url_));
  // The challenge is computed from the verifier, so different challenges prove different
  // verifiers.
  EXPECT_NE(query_value(first.url_, "code_challenge"), query_value(second.url_, "code_challenge"));
  testing::get(redirect_port(first.url_), "/");
  testing::get(redirect_port(second.url_), "/");
}

// The demo account service must hold the Launcher to PKCE, or the full
// sign-in above would prove little.
TEST(DemoAccountService, ExchangesACodeOnceAndOnlyWithItsVerifierAndRedirect) {
  DemoAccountService demo({"--auto", "approve"});
  struct Grant {
    std::string code, verifier, redirect_uri;
  };
  // Does the first half of a sign-in without google_login. The listener comes first because the
  // redirect address needs its port, and the callback thread must run before visit() follows the
  // redirect to it.
  auto fresh_grant = [&] {
    Grant grant{{}, make_code_verifier(), {}};
    auto listener = open_loopback_listener();
    grant.redirect_uri = redirect_uri_for_port(listener->port());
    auto [sender, receiver] = make_code_channel();
    EXPECT_TRUE(start_callback_thread(std::move(*listener), std::move(sender)).ok());
    testing::visit(authorization_url({demo.authorization_endpoint(), "client", grant.redirect_uri,
                                      code_challenge(grant.verifier)}));
    // If no code comes within 10 s the grant holds "", which fails the next check instead of
    // throwing.
    grant.code = receiver.receive_for(10s).value_or("");
    EXPECT_EQ(grant.code.rfind("4/", 0), 0u) << grant.code;  // arrived percent-decoded
    return grant;
  };
  const AccountClient client(demo.base_url());

  // Each refusal gets a grant of its own with a single value changed, so the refusal can be put
  // down to that value.
  const Grant wrong_verifier = fresh_grant();
  const auto refused =
      client.exchange(wrong_verifier.code, make_code_verifier(), wrong_verifier.redirect_uri);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("토큰 교환 실패 [400] invalid_grant:Invalid code verifier. ", 0),
            0u)
      << refused.error();

  const Grant wrong_redirect = fresh_grant();
  // Port 1 is only text in the request here; nothing connects to it.
  const auto misdirected =
      client.exchange(wrong_redirect.code, wrong_redirect.verifier, redirect_uri_for_port(1));
  ASSERT_FALSE(misdirected.ok());
  EXPECT_NE(misdirected.error().find("redirect_uri_mismatch"), std::string::npos);

  const Grant good = fresh_grant();
  // The first exchange must succeed, or the refusal of the same three values after it would not
  // show that the code was used up.
  EXPECT_TRUE(client.exchange(good.code, good.verifier, good.redirect_uri).ok());
  EXPECT_FALSE(client.exchange(good.code, good.verifier, good.redirect_uri).ok());  // used up
}

}  // namespace
}  // namespace tidewick::signin
