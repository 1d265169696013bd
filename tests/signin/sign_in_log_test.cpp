// What the diagnostic log's file holds after sign-ins with known secrets: how
// each attempt went, and none of the secrets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "diagnostics/file_log.h"
#include "ports/log_file.h"
#include "signin/google_login.h"
#include "signin/support/canned_https_server.h"
#include "signin/support/loopback_client.h"
#include "support/test_app.h"

namespace tidewick::signin {
namespace {

using testing::CannedHttpsServer;

// These values are distinctive enough that finding one in the log means it was written there from
// the sign-in, not by chance.
constexpr const char* kCode = "4/0AeaYSHcode-SECRET-c0de";
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.SECRET-TOKEN.c2lnbmF0dXJl";
constexpr const char* kEmail = "secret.person@example.test";
constexpr const char* kName = "Secret Person";
constexpr const char* kWorkspace = "ws-SECRET-8812";
constexpr const char* kProfileField = "https://example.test/SECRET-PICTURE.png";

// The user's browser: comes back to the Launcher with the code at once.
class ReturningBrowser final : public platform::BrowserOpener {
 public:
  // A std::thread destroyed while joinable ends the program. Joining here also means that the
  // callback's answer has been read before the test leaves the browser's scope.
  ~ReturningBrowser() override {
    for (auto& visit : visits_) visit.join();
  }
  // The visit runs on a thread of its own, so open() returns without waiting for the callback's
  // answer. The authorization page itself is never requested.
  platform::OpenResult open(const std::string& url) override {
    // The callback's port, from the redirect address in the authorization URL.
    const std::string redirect = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    const auto at = url.find(redirect);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no loopback redirect in " << url;
      return ok_status();
    }
    // stoi reads the digits after the prefix and stops at the first other character, such as the
    // "&" before the next parameter.
    const auto callback = static_cast<std::uint16_t>(std::stoi(url.substr(at + redirect.size())));
    // The port is captured by value because the thread can outlive this call.
    visits_.emplace_back(
        [callback] { testing::get(callback, std::string("/?code=") + kCode + "&scope=email"); });
    return ok_status();
  }

 private:
  std::vector<std::thread> visits_;
};

// A file that cannot be opened gives "", which the test then reports as missing lines.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SignInLog, SaysHowEachAttemptWentAndHoldsNoneOfItsSecrets) {
  CannedHttpsServer service;
  // The picture is in the answers so that a profile field outside the checked sign-in result is
  // searched for as well.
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
  // Keeps the sink that was in use, so that it can be put back before the file is read.
  auto previous = diagnostics::start_file_log(path);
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
    // The HTTP 500 body is not JSON and contains the token, so an error message that quoted the
    // body would be caught by the search below.
    EXPECT_FALSE(google_login(settings, browser).ok());
  }
  log::set_sink(std::move(previous));

  const auto requests = service.requests();
  ASSERT_GE(requests.size(), 1u);
  const auto exchange = nlohmann::json::parse(requests.front().body);
  const std::string verifier = exchange.at("code_verifier");
  // Shows that the code really went through the sign-in; otherwise its absence from the log would
  // prove nothing.
  ASSERT_EQ(exchange.at("code"), kCode);

  const std::string log = read_all(path);
  // The attempts are there, one line after another: started, signed in;
  // started, failed with why. (Each line without its time.)
  std::vector<std::string> lines;
  std::istringstream split(log);
  // Cuts each line after its first space: "<time> INFO sign-in: started" becomes "INFO sign-in:
  // started". In a line without a space, npos + 1 wraps to 0 and the whole line is kept.
  for (std::string line; std::getline(split, line);)
    lines.push_back(line.substr(line.find(' ') + 1));
  const std::string failed = "ERROR sign-in: failed: the answer from 127.0.0.1:";
  // Lines written before the first attempt are skipped. The four lines from here on must exist,
  // because they are indexed below.
  const auto first = std::find(lines.begin(), lines.end(), "INFO sign-in: started");
  ASSERT_GE(std::distance(first, lines.end()), 4) << log;
  EXPECT_EQ(first[1], "INFO sign-in: ended: signed in") << log;
  EXPECT_EQ(first[2], "INFO sign-in: started") << log;
  // The text is checked in two parts because the server's port stands between them and is not
  // fixed.
  EXPECT_TRUE(first[3].starts_with(failed) &&
              first[3].find(" (HTTP 500) is not JSON") != std::string::npos)
      << log;
  struct Secret {
    const char* what;
    std::string value;
  };
  // Pieces of the token and the e-mail are listed too, so that a shortened form in the log is also
  // found.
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
    // Names the secret in a failure by its description.
    SCOPED_TRACE(secret.what);
    EXPECT_EQ(log.find(secret.value), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tidewick::signin
