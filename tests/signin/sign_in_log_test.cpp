// What the diagnostic log's file holds after sign-ins with known secrets: how
// each attempt went, and none of the secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "platform/log_file.h"
#include "signin/google_login.h"
#include "signin/support/canned_https_server.h"
#include "signin/support/loopback_client.h"
#include "support/test_app.h"

namespace tidewick::signin {
namespace {

using testing::CannedHttpsServer;

constexpr const char* kCode = "4/0AeaYSHcode-SECRET-c0de";
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.SECRET-TOKEN.c2lnbmF0dXJl";
constexpr const char* kEmail = "secret.person@example.test";
constexpr const char* kName = "Secret Person";
constexpr const char* kWorkspace = "ws-SECRET-8812";
constexpr const char* kProfileField = "https://example.test/SECRET-PICTURE.png";

// The user's browser: comes back to the Launcher with the code at once.
class ReturningBrowser final : public platform::BrowserOpener {
 public:
  ~ReturningBrowser() override {
    for (auto& visit : visits_) visit.join();
  }
  platform::OpenResult open(const std::string& url) override {
    std::smatch port;
    std::regex_search(url, port,
                      std::regex("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)"));
    const auto callback = static_cast<std::uint16_t>(std::stoi(port[1].str()));
    visits_.emplace_back(
        [callback] { testing::get(callback, std::string("/?code=") + kCode + "&scope=email"); });
    return ok_status();
  }

 private:
  std::vector<std::thread> visits_;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SignInLog, SaysHowEachAttemptWentAndHoldsNoneOfItsSecrets) {
  CannedHttpsServer service;
  const nlohmann::json user = {{"name", kName}, {"email", kEmail}, {"picture", kProfileField}};
  service.answer("/api/auth/google/desktop",
                 {200, nlohmann::json{{"jwt", kToken}, {"user", user}}.dump()});
  service.answer("/api/me", {200, nlohmann::json{{"activeWorkspaceId", kWorkspace},
                                                 {"email", kEmail},
                                                 {"name", kName},
                                                 {"picture", kProfileField}}
                                      .dump()});
  const SignInSettings settings{"tidewick-test-client", service.base_url() + "/o/oauth2/v2/auth",
                                service.base_url()};

  const tidewick::testing::TempDir dir;
  const std::filesystem::path path = std::filesystem::path(dir.path()) / "launcher.log";
  auto previous = platform::start_file_log(path);
  {
    ReturningBrowser browser;
    const auto signed_in = google_login(settings, browser);
    ASSERT_TRUE(signed_in.ok()) << signed_in.error();
    EXPECT_EQ(signed_in->jwt, kToken);
    EXPECT_EQ(signed_in->orgId, kWorkspace);
  }
  {
    // The profile cannot be read: the attempt fails after the token came.
    service.answer("/api/me", {500, std::string("<html>") + kToken + "</html>", "text/html"});
    ReturningBrowser browser;
    EXPECT_FALSE(google_login(settings, browser).ok());
  }
  log::set_sink(std::move(previous));

  const auto requests = service.requests();
  ASSERT_GE(requests.size(), 1u);
  const auto exchange = nlohmann::json::parse(requests.front().body);
  const std::string verifier = exchange.at("code_verifier");
  ASSERT_EQ(exchange.at("code"), kCode);

  const std::string log = read_all(path);
  // The attempts are there: started, signed in; started, failed with why.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("INFO sign-in: started\n.*INFO sign-in: ended: signed in\n"
                      ".*INFO sign-in: started\n.*ERROR sign-in: failed: the answer from "
                      "127\\.0\\.0\\.1:[0-9]+ \\(HTTP 500\\) is not JSON")))
      << log;
  struct Secret {
    const char* what;
    std::string value;
  };
  const std::vector<Secret> secrets = {
      {"the authorization code", kCode},
      {"the verifier", verifier},
      {"the session token", kToken},
      {"a piece of the token", "SECRET-TOKEN"},
      {"the e-mail", kEmail},
      {"the e-mail's user part", "secret.person"},
      {"the name", kName},
      {"the workspace", kWorkspace},
      {"another profile field", kProfileField},
  };
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret.what);
    EXPECT_EQ(log.find(secret.value), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tidewick::signin
