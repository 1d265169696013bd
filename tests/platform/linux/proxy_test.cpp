// Requests through a real proxy (squid), chosen by the desktop's settings as
// a user has them: GNOME's proxy settings (in GSettings' keyfile store, which
// the HTTPS helper reads as it would read the desktop's own), a PAC file, and
// the environment's variables on a desktop without settings of its own.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "http/http_request.h"
#include "platform/linux/https_helper_client.h"
#include "ports/https_client.h"
#include "signin/account_client.h"
#include "signin/support/canned_https_server.h"
#include "support/test_app.h"
#include "update/minisign.h"
#include "update/update_test_support.h"
#include "update/updater.h"
#include "update/verified_download.h"

namespace tidewick {
namespace {

using signin::testing::CannedHttpsServer;
using testing::ReportingService;
using testing::TempDir;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw-31d7-secret";

// squid on a loopback port (squid_proxy.py), in one of its ways.
class Squid {
 public:
  explicit Squid(const std::string& mode)
      : service_(kPython,
                 {TIDEWICK_SQUID_PROXY, "--dir", dir_.path(), "--mode", mode, "--user", kUser,
                  "--password", kPassword},
                 "squid") {}
  int port() const { return service_.port(); }
  std::string where() const { return "127.0.0.1:" + std::to_string(port()); }
  // squid's access log: one line per request it handled.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.file("access.log"));
    for (std::string line; std::getline(in, line);) {
      // Not the connection that saw squid listen, which asked for nothing.
      if (line.find("error:transaction-end-before-headers") == std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }

 private:
  TempDir dir_;
  ReportingService service_;
};

// Plain HTTP on a loopback port, as a PAC file is served on a company network.
class PacServer {
 public:
  explicit PacServer(const std::string& script, int delay_seconds = 0)
      : service_(
            kPython,
            {TIDEWICK_PAC_SERVER, "--dir", write(script), "--delay", std::to_string(delay_seconds)},
            "the PAC server") {}
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(service_.port()) + "/p.pac";
  }

 private:
  std::string write(const std::string& script) {
    testing::write_file(dir_.file("p.pac"), script);
    return dir_.path();
  }
  TempDir dir_;
  ReportingService service_;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the helper reads: the desktop, its settings store and the
    // environment's proxies, all of this test's own.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
          "no_proxy", "NO_PROXY", "XDG_CURRENT_DESKTOP", "GIO_USE_PROXY_RESOLVER"}) {
      ::unsetenv(name);
    }
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    previous_sink_ = log::set_sink([this](const log::Record& record) {
      std::lock_guard lock(mutex_);
      log_ += std::string(record.part) + ": " + std::string(record.message) + "\n";
    });
    server_.answer("/api/auth/google/desktop", {200, R"({"jwt":"t","name":"N"})"});
  }
  void TearDown() override {
    log::set_sink(previous_sink_);
    // Neither the credentials nor an address that carries them reached the log.
    EXPECT_EQ(log_.find(kPassword), std::string::npos) << log_;
    EXPECT_EQ(log_.find(std::string(kUser) + ":"), std::string::npos) << log_;
  }

  // GNOME's proxy settings, as its settings panel writes them.
  void gnome_settings(const std::string& keyfile) {
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    std::filesystem::create_directories(config_.file("glib-2.0/settings"));
    testing::write_file(config_.file("glib-2.0/settings/keyfile"), keyfile);
  }
  static std::string manual(int port, const std::string& user, const std::string& password) {
    std::string keyfile =
        "[system/proxy]\nmode='manual'\nignore-hosts=@as []\nuse-same-proxy=true\n\n"
        "[system/proxy/http]\nhost='127.0.0.1'\nport=" +
        std::to_string(port) + "\n";
    if (!user.empty()) {
      keyfile += "use-authentication=true\nauthentication-user='" + user +
                 "'\nauthentication-password='" + password + "'\n";
    }
    return keyfile;
  }

  static std::string pac_script(const std::string& answer) {
    return "function FindProxyForURL(url, host) {\n  return \"" + answer + "\";\n}\n";
  }
  // A PAC file is run by GIO's service on the session bus: a bus of the
  // test's own, which starts the service when asked.
  static std::unique_ptr<ReportingService> session_bus() {
    auto bus = std::make_unique<ReportingService>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--print-address=1", "--nopidfile"},
        "a session bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->first_line().c_str(), 1);
    return bus;
  }
  void gnome_pac(const PacServer& pac) {
    gnome_settings("[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" +
                   pac.url() + "'\n");
  }

  Result<http::HttpResponse> get(const std::string& path) {
    platform::HttpRequest request;
    request.url = server_.base_url() + path;
    request.connect_timeout_seconds = 5;
    return http::http_request(request);
  }

  std::string logged() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  // The lines that hold every one of `parts`.
  static long count(const std::vector<std::string>& lines, std::vector<std::string> parts) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return line.find(part) != std::string::npos;
      });
    });
  }

  TempDir config_;
  CannedHttpsServer server_;
  std::mutex mutex_;
  std::string log_;
  log::Sink previous_sink_;
};

TEST_F(ProxyTest, TheDesktopsSettingsTakeSignInTheUpdateCheckAndTheDownloadThroughTheProxy) {
  Squid squid("basic");
  gnome_settings(manual(squid.port(), kUser, kPassword));

  // Sign-in's exchange.
  auto exchanged = signin::AccountClient(server_.base_url())
                       .exchange("the-code", "the-verifier", "http://127.0.0.1:7/");
  ASSERT_TRUE(exchanged) << exchanged.error();
  EXPECT_EQ(exchanged->jwt, "t");

  // The update check, and the download of what it offers.
  TempDir stage;
  const std::string package = "a release package\n";
  testing::write_file(stage.file("package.tar.gz"), package);
  const std::string signature = testing::base64(
      testing::minisign_sign(stage.file("package.tar.gz"), testing::test_secret_key(), false));
  server_.answer("/package.tar.gz", {200, package, "application/gzip"});
  server_.answer(
      "/latest.json",
      {200, R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":")" + server_.base_url() +
                R"(/package.tar.gz","signature":")" + signature + R"("}}})"});
  update::UpdateSettings settings = update::build_update_settings();
  settings.endpoint = server_.base_url() + "/latest.json";
  settings.current_version = "0.1.0";
  settings.platform_keys = {"linux-x86_64"};
  settings.refused_versions.clear();
  auto offered = update::check_for_update(settings);
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  auto key = update::minisign::parse_public_key_base64(settings.pubkey_base64);
  auto parsed_signature = update::minisign::parse_signature_base64((*offered)->signature);
  ASSERT_TRUE(key && parsed_signature);
  auto downloaded =
      update::download_verified((*offered)->url, *key, *parsed_signature, stage.path());
  ASSERT_TRUE(downloaded) << downloaded.error();

  // All three went through the tunnel, signed in; the server saw them all.
  const auto lines = squid.requests();
  EXPECT_EQ(count(lines, {" TCP_TUNNEL/200 ", " CONNECT 127.0.0.1:", " alice "}), 3)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_NE(logged().find("through the proxy " + squid.where()), std::string::npos) << logged();
}

TEST_F(ProxyTest, APacFileChoosesTheProxyAndAProxyThatCannotBeReachedIsPassedOver) {
  Squid squid("open");
  // The first proxy has nothing listening; the browser's rule is the next.
  PacServer pac(
      "function FindProxyForURL(url, host) {\n"
      "  return \"PROXY 127.0.0.1:9; PROXY " +
      squid.where() + "; DIRECT\";\n}\n");
  // The PAC file is run by GIO's service on the session bus.
  ReportingService bus("/usr/bin/dbus-daemon",
                       {"--session", "--nofork", "--print-address=1", "--nopidfile"},
                       "a session bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.first_line().c_str(), 1);
  gnome_settings("[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" + pac.url() +
                 "'\n");

  auto answer = get("/api/auth/google/desktop");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(count(squid.requests(), {" TCP_TUNNEL/200 ", " CONNECT 127.0.0.1:"}), 1);
}

TEST_F(ProxyTest, APacFileThatTakesItsTimeIsWaitedForAndTheHelperIsNotTakenForHung) {
  Squid squid("open");
  PacServer pac(pac_script("PROXY " + squid.where()), 3);
  auto bus = session_bus();
  gnome_pac(pac);
  platform::HelperLimits quick;
  quick.silence = std::chrono::seconds(2);  // the helper says it is alive every second
  platform::HttpRequest request;
  request.url = server_.base_url() + "/api/auth/google/desktop";
  std::string body;
  auto status = platform::download_through_helper(
      *platform::own_https_helper(), request,
      [&](std::string_view piece) {
        body.append(piece);
        return true;
      },
      quick);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(count(squid.requests(), {" TCP_TUNNEL/200 ", " CONNECT 127.0.0.1:"}), 1);
}

TEST_F(ProxyTest, WhatTheProxyDidIsSaidInItsOwnWordsAndTheRequestIsNotRepeated) {
  struct Case {
    const char* name;
    const char* mode;
    const char* user;
    const char* password;
    const char* before;  // the text, around the proxy's host and port
    const char* after;
  };
  const Case cases[] = {
      {"a wrong password", "basic", kUser, "not-the-password", "프록시(",
       ")가 로그인을 요구합니다 (407)"},
      {"no credentials in the settings", "basic", "", "", "프록시(",
       ")가 로그인을 요구합니다 (407)"},
      {"a proxy that refuses the tunnel", "no-tunnel", "", "", "프록시(",
       ")가 서버와의 연결을 거부했습니다 (403)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Squid squid(c.mode);
    gnome_settings(manual(squid.port(), c.user, c.password));
    auto answer = get("/api/auth/google/desktop");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.before + squid.where() + c.after);
    // Asked once, and answered at most once.
    const auto lines = squid.requests();
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), 2u) << ::testing::PrintToString(lines);
  }
  EXPECT_TRUE(server_.requests().empty());

  // Nothing listening where the settings point.
  gnome_settings(manual(9, kUser, kPassword));
  auto unreachable = get("/api/auth/google/desktop");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "프록시에 연결할 수 없습니다 (127.0.0.1:9)");
}

TEST_F(ProxyTest, WithNoProxyChosenRequestsGoDirect) {
  Squid squid("open");
  const std::string to_squid = "http://" + squid.where();
  struct Case {
    const char* name;
    std::function<void()> settings;
  };
  const Case cases[] = {
      {"GNOME without a proxy", [&] { gnome_settings("[system/proxy]\nmode='none'\n"); }},
      {"GNOME, the server's host left out",
       [&] {
         gnome_settings(
             "[system/proxy]\nmode='manual'\nignore-hosts=['127.0.0.0/8']\n\n"
             "[system/proxy/https]\nhost='127.0.0.1'\nport=" +
             std::to_string(squid.port()) + "\n");
       }},
      {"no desktop settings and no variables", [] {}},
      {"the variables, the server's host left out",
       [&] {
         ::setenv("https_proxy", to_squid.c_str(), 1);
         ::setenv("no_proxy", "127.0.0.1", 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
    c.settings();
    auto answer = get("/api/auth/google/desktop");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_TRUE(squid.requests().empty()) << ::testing::PrintToString(squid.requests());
  EXPECT_EQ(logged().find("through the proxy"), std::string::npos) << logged();
}

TEST_F(ProxyTest, TheEnvironmentsProxyServesADesktopWithoutSettingsOfItsOwn) {
  Squid squid("basic");
  const std::string address =
      std::string("http://") + kUser + ":" + kPassword + "@" + squid.where();
  ::setenv("https_proxy", address.c_str(), 1);
  auto answer = get("/api/auth/google/desktop");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(count(squid.requests(), {" TCP_TUNNEL/200 ", " alice "}), 1);
}

}  // namespace
}  // namespace tidewick
