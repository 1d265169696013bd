// The update check against a local HTTPS server, case by case as the update
// server may answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "http/http_request.h"
#include "ports/https_client.h"
#include "support/test_app.h"
#include "update/manifest.h"
#include "update/platform_key.h"
#include "update/refused_versions.h"
#include "update/semver.h"
#include "update/update_test_support.h"
#include "update/updater.h"

namespace tidewick::update {
namespace {

using testing::read_file;
using testing::write_file;

// One server and one folder serve all tests of the suite, so files and logged requests of one test
// are still there for the next. A test that depends on a file or on the log has to set it up
// itself.
class UpdateCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first, because the server is given its path and a log file inside it.
    root_ = std::make_unique<testing::TempDir>();
    std::filesystem::create_directories(root_->file("launcher"));
    server_ = std::make_unique<testing::UpdateServer>(
        root_->path(), std::vector<std::string>{
                           "--status", "/204/latest.json=204", "--status", "/404/latest.json=404",
                           "--log", root_->file("requests.log"), "--trickle",
                           "/trickle/latest.json", "--huge", "/huge/latest.json=1000000000",
                           "--redirect", "/moved/latest.json=http://127.0.0.1:9/latest.json"});
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves from and logs into.
    server_.reset();
    root_.reset();
  }

  // Settings of a Linux build at 0.1.2 whose endpoint is `path` on the server.
  static UpdateSettings settings(const std::string& path) {
    // Starts from the build's own settings and fixes the version at 0.1.2, so that what counts as
    // newer does not change with the version being built.
    UpdateSettings s = build_update_settings();
    s.endpoint = server_->url(path);
    s.current_version = "0.1.2";
    return s;
  }

  // Serves `manifest` at a path of its own and checks against it.
  static Result<std::optional<UpdateInfo>> check(const std::string& manifest,
                                                 std::vector<std::string> keys = platform_keys()) {
    // The counter gives each call a new path, so a check cannot be answered with the manifest of
    // an earlier one.
    static int serial = 0;
    const std::string name = "/launcher/" + std::to_string(++serial) + ".json";
    write_file(root_->path() + name, manifest);
    UpdateSettings s = settings(name);
    s.platform_keys = std::move(keys);
    return check_for_update(s);
  }

  static inline std::unique_ptr<testing::TempDir> root_;
  static inline std::unique_ptr<testing::UpdateServer> server_;
};

// The caller passes a whole JSON member, name and value, which lets a test put the version under
// "version" or under "name". The only entry is under the package's own key, not the plain one.
std::string linux_manifest(const std::string& version_field) {
  return "{" + version_field + R"(,"notes":"fixes","pub_date":"2026-05-01T10:20:30Z",
      "platforms":{"linux-x86_64-targz":{"url":"https://h/tidewick.tar.gz","signature":"c2ln"}}})";
}

// "0.1.3-rc.1" is above 0.1.2, but "0.1.2-rc.1" comes before it and is not offered. "0.1.2+build"
// counts as newer than a plain 0.1.2. A leading "v" is gone from the version reported.
TEST_F(UpdateCheckTest, OffersOnlyStrictlyNewerVersions) {
  struct Case {
    const char* version;
    const char* offered;  // nullptr: no update
  } cases[] = {
      {"0.1.3", "0.1.3"},           {"v0.1.3", "0.1.3"},     {"0.1.2", nullptr},
      {"0.1.3-rc.1", "0.1.3-rc.1"}, {"0.1.2-rc.1", nullptr}, {"0.1.2+build", "0.1.2+build"},
      {"0.1.1", nullptr},           {"1.0.0", "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    for (const char* field : {"version", "name"}) {
      auto result = check(linux_manifest("\"" + std::string(field) + "\":\"" + c.version + "\""));
      ASSERT_TRUE(result) << field << ": " << result.error();
      // No update is a success that holds nothing, not an error, so the outer result is asserted
      // first and the inner one decides here.
      if (!c.offered) {
        EXPECT_FALSE(*result) << field;
        continue;
      }
      ASSERT_TRUE(*result) << field;
      EXPECT_EQ((*result)->version, c.offered);
      EXPECT_EQ((*result)->url, "https://h/tidewick.tar.gz");
      EXPECT_EQ((*result)->signature, "c2ln");
    }
  }
}

// A release that was taken back because it did not start is not offered
// again, by the silent check or the button; a higher one is, and a damaged
// record holds nothing back.
TEST_F(UpdateCheckTest, AVersionTakenBackIsNotOfferedAgain) {
  const std::string record = root_->file("refused-versions");
  // Rewrites one manifest with the given version and returns what is offered. It uses EXPECT
  // because an ASSERT returns without a value, which a lambda returning a string cannot do. A
  // failed check also gives "none", but is reported by that EXPECT.
  auto offered = [&](const char* version) -> std::string {
    write_file(root_->path() + "/launcher/refused.json",
               linux_manifest(std::string("\"version\":\"") + version + "\""));
    UpdateSettings s = settings("/launcher/refused.json");
    s.refused_versions = record;
    auto result = check_for_update(s);
    EXPECT_TRUE(result) << result.error();
    return result && *result ? (*result)->version : "none";
  };
  // Makes sure the first check runs without a record; removing a file that is not there is no
  // error.
  std::filesystem::remove(record);
  EXPECT_EQ(offered("0.1.3"), "0.1.3") << "no record";
  ASSERT_TRUE(add_refused_version(record, *parse_semver("0.1.3")));
  EXPECT_EQ(offered("0.1.3"), "none");
  EXPECT_EQ(offered("v0.1.3"), "none");
  EXPECT_EQ(offered("0.1.3+b2"), "0.1.3+b2") << "another build";
  EXPECT_EQ(offered("0.1.4"), "0.1.4");
  // The line for 0.1.3 is intact, but the bad line after it voids the whole record, so 0.1.3 is
  // offered again.
  write_file(record, "tidewick refused versions 1\n0.1.3\nnot a version\n");
  EXPECT_EQ(offered("0.1.3"), "0.1.3") << "a damaged record";
}

TEST_F(UpdateCheckTest, FindsThePlatformEntryOrFailsWhateverTheVersion) {
  const std::string windows_only =
      R"({"version":"0.1.3","platforms":{"windows-x86_64":{"url":"https://h/setup.exe","signature":"dw=="}}})";
  // The keys passed in decide which entry is taken, so a Windows lookup can be tested on Linux.
  auto windows = check(windows_only, {"windows-x86_64-nsis", "windows-x86_64"});
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_TRUE(*windows);
  EXPECT_EQ((*windows)->url, "https://h/setup.exe");

  // Only another operating system's key: a failure, also when not newer.
  for (const char* version : {"0.1.3", "0.1.2", "0.0.1"}) {
    // For 0.1.2 and 0.0.1 a check that compared versions first would report no update. Failing
    // shows that the entry is looked up whatever the version, so a manifest without this system
    // does not go unnoticed.
    const std::string other =
        std::string(R"({"version":")") + version +
        R"(","platforms":{"windows-x86_64":{"url":"https://h/setup.exe","signature":"dw=="}}})";
    auto result = check(other);
    ASSERT_FALSE(result) << version;
    EXPECT_EQ(result.error(),
              "the update manifest has no release for linux-x86_64-targz or linux-x86_64");
  }

  const std::string generic =
      R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"https://h/generic.tar.gz","signature":"Zw=="}}})";
  // With no entry under the package's own key, the second key in the list, the plain one, is used.
  auto fallback = check(generic);
  ASSERT_TRUE(fallback && *fallback);
  EXPECT_EQ((*fallback)->url, "https://h/generic.tar.gz");
}

TEST_F(UpdateCheckTest, TopLevelUrlAndSignatureServeEveryPlatform) {
  const std::string manifest = R"({"version":"0.1.3","url":"https://h/any","signature":"YW55"})";
  // Neither set of keys has an entry to match, as the manifest has no "platforms" at all, so both
  // get the top-level pair.
  for (const auto& keys :
       {platform_keys(), std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}}) {
    auto result = check(manifest, keys);
    ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
    EXPECT_EQ((*result)->url, "https://h/any");
    EXPECT_EQ((*result)->signature, "YW55");
  }
  // A url without a signature is an error, not an offer without one and not "no update".
  EXPECT_FALSE(check(R"({"version":"0.1.3","url":"https://h/any"})"));
}

TEST_F(UpdateCheckTest, PubDateMustBeRfc3339) {
  const std::string entry =
      R"("platforms":{"linux-x86_64":{"url":"https://h/a","signature":"cw=="}})";
  // A fraction of a second and a numeric offset are both allowed.
  for (const char* date : {"2026-05-01T10:20:30Z", "2026-05-01T19:20:30.25+09:00"}) {
    auto result =
        check(std::string(R"({"version":"0.1.3","pub_date":")") + date + "\"," + entry + "}");
    EXPECT_TRUE(result && *result) << date;
  }
  // Refused in turn: a date without a time, a space in place of the "T", free text, and a time
  // without "Z" or an offset.
  for (const char* date :
       {"2026-05-01", "2026-05-01 10:20:30Z", "May 1, 2026", "2026-05-01T10:20:30"}) {
    // Also when the release is not newer: the whole manifest is refused.
    for (const char* version : {"0.1.3", "0.1.2"}) {
      auto result = check(std::string(R"({"version":")") + version + R"(","pub_date":")" + date +
                          "\"," + entry + "}");
      ASSERT_FALSE(result) << date;
      EXPECT_EQ(result.error(), "the update manifest: \"pub_date\" is not an RFC 3339 date-time");
    }
  }
}

// Calls the HTTP layer directly, since the stall limit is a field of its request, and 2 s keeps
// the test short. The overall time limit stays at its default.
TEST_F(UpdateCheckTest, ATricklingServerFailsAtTheStallLimitNotTheTimeLimit) {
  platform::HttpRequest request;
  request.url = server_->url("/trickle/latest.json");
  request.https_only = true;
  request.stall_seconds = 2;  // the checks use 30 s
  const auto started = std::chrono::steady_clock::now();
  const auto answer = http::http_request(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.ok());
  // Ending before the overall limit shows that the stall limit stopped the request, although bytes
  // may still have been trickling in.
  EXPECT_LT(took, std::chrono::seconds(request.timeout_seconds)) << answer.error();
  EXPECT_NE(answer.error().find("(127.0.0.1:"), std::string::npos) << answer.error();
}

TEST_F(UpdateCheckTest, AHostileServerCannotMakeTheCheckReadMoreOrLeaveHttps) {
  // A 1 GB answer is cut off at the manifest's bound.
  auto huge = check_for_update(settings("/huge/latest.json"));
  ASSERT_FALSE(huge);
  // The message names the bound, not the size of the answer.
  EXPECT_EQ(huge.error(), "response from 127.0.0.1:" + std::to_string(server_->port()) +
                              " is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
  // A redirect to plain HTTP is not followed.
  auto moved = check_for_update(settings("/moved/latest.json"));
  ASSERT_FALSE(moved);
  // The error names the server first asked, by its own port, and not the redirect's target on port
  // 9.
  EXPECT_NE(moved.error().find("(127.0.0.1:" + std::to_string(server_->port()) + ")"),
            std::string::npos)
      << moved.error();
}

TEST_F(UpdateCheckTest, StatusDecidesBeforeTheBody) {
  // HTTP 204 means no update and is a success, though there is no manifest to read; 404 is a
  // failure that carries the status.
  auto no_update = check_for_update(settings("/204/latest.json"));
  ASSERT_TRUE(no_update) << no_update.error();
  EXPECT_FALSE(*no_update);

  auto not_found = check_for_update(settings("/404/latest.json"));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "the update server answered HTTP 404");
  EXPECT_FALSE(check_for_update(settings("/launcher/missing.json")));
}

TEST_F(UpdateCheckTest, RefusesBodiesThatAreNotManifests) {
  EXPECT_FALSE(check("<html>maintenance</html>"));
  EXPECT_FALSE(check(""));
  // A body past the bound is refused, however it would parse.
  const std::string padded =
      R"({"version":"0.1.3","url":"https://h/a","signature":"cw==","pad":")" +
      std::string(kMaxManifestBytes, 'x') + "\"}";
  // The padded text is valid JSON with a newer version, a url and a signature, so its size is the
  // only reason to refuse it. The padding alone fills the bound, and the rest goes over it.
  auto too_large = check(padded);
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().find("larger than"), std::string::npos) << too_large.error();
}

TEST_F(UpdateCheckTest, SendsOneGetAcceptingJson) {
  const std::string log = root_->file("requests.log");
  // Emptied first, because earlier tests log to the same file. The exact comparison below then
  // also shows that no second request was made.
  write_file(log, "");
  write_file(root_->file("launcher/latest.json"), linux_manifest(R"("version":"0.1.3")"));
  ASSERT_TRUE(check_for_update(settings("/launcher/latest.json")));
  EXPECT_EQ(read_file(log), "GET /launcher/latest.json application/json\n");
}

TEST_F(UpdateCheckTest, RefusesAPlainHttpEndpointBeforeConnecting) {
  // A listener that would see any connection attempt.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one, and getsockname reads it back for the endpoint.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  // Only the scheme and the port differ from a usable endpoint, so the refusal must come from the
  // scheme.
  UpdateSettings s = settings("/launcher/latest.json");
  s.endpoint =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/launcher/latest.json";
  auto result = check_for_update(s);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("not HTTPS"), std::string::npos) << result.error();

  pollfd pending{listener, POLLIN, 0};
  // 0 means the 200 ms passed with nothing in the queue. The error text alone would not prove
  // that, as it could also come after connecting.
  EXPECT_EQ(::poll(&pending, 1, 200), 0) << "a connection was attempted";
  ::close(listener);
}

}  // namespace
}  // namespace tidewick::update
