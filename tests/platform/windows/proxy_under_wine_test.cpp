// Requests behind the user's proxy under Wine, against the real squid on the
// host (host_services.py): the fixed proxy, its bypass list and a
// configuration script, each checked in squid's access log, and what the
// Launcher says when the proxy cannot be reached, refuses the tunnel or asks
// for a sign-in it cannot give.
//
// Wine's WinHTTP reads the user's settings from the binary
// DefaultConnectionSettings value alone (not ProxyEnable and ProxyServer),
// goes direct under the automatic access type and takes no proxy set on a
// handle, so the client reads the settings itself there. These tests write
// that value and put back what was there: they run alone (RUN_SERIAL), so no
// other test's request sees their settings.
// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/proxy_address.h"
#include "ports/https_client.h"
#include "support/test_app.h"
#include "test_ca.h"

namespace tidewick {
namespace {

constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kSettings = L"DefaultConnectionSettings";

// The flags of DefaultConnectionSettings.
constexpr std::uint32_t kDirect = 1, kFixedProxy = 2, kScript = 4;

// The proxies host_services.py runs.
constexpr const char* kProxies[] = {"open", "basic", "no-tunnel", "sign-in"};

// Writes the user's proxy settings for the length of a test and puts back
// what was there before.
class UserProxySettings {
 public:
  UserProxySettings() {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      &key_, nullptr);
    DWORD size = 0;
    if (::RegQueryValueExW(key_, kSettings, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      earlier_.emplace(size, '\0');
      ::RegQueryValueExW(key_, kSettings, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(earlier_->data()), &size);
    }
  }
  ~UserProxySettings() {
    if (earlier_) {
      write(*earlier_);
    } else {
      ::RegDeleteValueW(key_, kSettings);
    }
    ::RegCloseKey(key_);
  }
  UserProxySettings(const UserProxySettings&) = delete;
  UserProxySettings& operator=(const UserProxySettings&) = delete;

  // As the system's Internet options write them: a header, then the proxy
  // list, the bypass list and the script's address, each after its length.
  void set(std::uint32_t flags, const std::string& proxies, const std::string& bypass,
           const std::string& script) {
    std::string value;
    auto add_word = [&](std::uint32_t word) {
      value.append(reinterpret_cast<const char*>(&word), sizeof(word));
    };
    add_word(0x46);
    add_word(0);
    add_word(flags);
    for (const std::string* text : {&proxies, &bypass, &script}) {
      add_word(static_cast<std::uint32_t>(text->size()));
      value += *text;
    }
    value.append(32, '\0');
    write(value);
  }

 private:
  void write(const std::string& value) {
    ASSERT_EQ(::RegSetValueExW(key_, kSettings, 0, REG_BINARY,
                               reinterpret_cast<const BYTE*>(value.data()),
                               static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  std::optional<std::string> earlier_;
};

class ProxyUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* state = std::getenv("TIDEWICK_HOST_SERVICES");
    if (!state) GTEST_SKIP() << "TIDEWICK_HOST_SERVICES is not set";
    state_ = state;
    services_ = nlohmann::json::parse(testing::read_file(state_ + "/services.json"));
    ASSERT_EQ(testing::trust_test_ca(TIDEWICK_TEST_CA), "");
  }

  std::string proxy(const char* mode) const {
    return "127.0.0.1:" + std::to_string(services_["proxies"][mode].get<int>());
  }
  // The requests in the proxy's access log, one a line. Lines without a
  // method are bytes squid could not read as a request (Wine goes on with the
  // TLS handshake on a tunnel squid refused).
  std::vector<std::string> log_of(const char* mode) const {
    std::istringstream log(testing::read_file(state_ + "/proxy-" + mode + "/access.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      std::string field, method;
      for (int i = 0; i < 6 && fields >> field; ++i) method = field;
      if (method != "-") lines.push_back(line);
    }
    return lines;
  }

  std::string state_;
  nlohmann::json services_;
  UserProxySettings settings_;
};

TEST_F(ProxyUnderWine, RequestsGoWhereTheUsersSettingsSayAndFailingProxiesAreNamed) {
  const std::string updates = services_["updates"].get<std::string>();
  const std::string updates_port = updates.substr(updates.rfind(':') + 1);
  const std::string pac = updates + "/proxy.pac";
  const auto named = [](const std::string& where) { return *proxy::parse(where).value(); };
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::string proxies, bypass, script;
    std::string url;
    const char* proxy_asked;  // the squid whose log gains the request's lines, or none
    std::size_t lines;        // how many
    std::string error;        // empty: the request succeeds
  };
  const Case cases[] = {
      {"no proxy set", kDirect, "", "", "", updates + "/latest.json", nullptr, 0, ""},
      {"the fixed proxy", kDirect | kFixedProxy, proxy("open"), "", "", updates + "/latest.json",
       "open", 1, ""},
      {"a host on the bypass list", kDirect | kFixedProxy, proxy("open"), "*.test;localhost", "",
       updates + "/latest.json", nullptr, 0, ""},
      // The script's proxy wins over the fixed one, which is dead.
      {"the configuration script", kDirect | kFixedProxy | kScript, proxy("dead"), "", pac,
       updates + "/latest.json", "open", 1, ""},
      {"nothing listening at the proxy", kDirect | kFixedProxy, proxy("dead"), "", "",
       updates + "/latest.json", nullptr, 0, proxy::cannot_reach_text(named(proxy("dead")))},
      // Wine reports a refused tunnel without the proxy's status.
      {"the proxy refuses the tunnel", kDirect | kFixedProxy, proxy("no-tunnel"), "", "",
       updates + "/latest.json", "no-tunnel", 1,
       proxy::tunnel_refused_text(named(proxy("no-tunnel")), 0)},
      // Basic wants a user and password there are none of: asked once, and
      // the proxy's page never reaches the sink.
      {"a proxy that wants Basic credentials", kDirect | kFixedProxy, proxy("basic"), "", "",
       "http://localhost:" + updates_port + "/latest.json", "basic", 1,
       proxy::sign_in_required_text(named(proxy("basic")), 407)},
      // Answered once with the user's own sign-in (which Wine cannot send)
      // and refused again: asked twice, and no more.
      {"a proxy that wants the user's Windows sign-in", kDirect | kFixedProxy, proxy("sign-in"), "",
       "", "http://localhost:" + updates_port + "/latest.json", "sign-in", 2,
       proxy::sign_in_required_text(named(proxy("sign-in")), 407)},
      // Wine hides the 407 a tunnel gets behind a failed tunnel.
      {"a proxy that wants Basic credentials for a tunnel", kDirect | kFixedProxy, proxy("basic"),
       "", "", updates + "/latest.json", "basic", 1,
       proxy::tunnel_refused_text(named(proxy("basic")), 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.set(c.flags, c.proxies, c.bypass, c.script);
    std::vector<std::size_t> before;
    for (const char* mode : kProxies) before.push_back(log_of(mode).size());

    platform::HttpRequest request;
    request.url = c.url;
    std::string body;
    const auto status = platform::http_download(request, [&](std::string_view piece) {
      body += piece;
      return true;
    });
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(*status, 200);
      EXPECT_NE(body.find("9.9.9"), std::string::npos) << body;
    } else {
      ASSERT_FALSE(status.ok()) << *status;
      EXPECT_EQ(status.error(), c.error);
      EXPECT_EQ(body, "");
    }

    // squid logs a request once it has ended; a second request, had there
    // been one, is logged by the time the first is.
    std::vector<std::size_t> wanted;
    for (std::size_t i = 0; i < std::size(kProxies); ++i) {
      const bool asked = c.proxy_asked && std::string(c.proxy_asked) == kProxies[i];
      wanted.push_back(before[i] + (asked ? c.lines : 0));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (std::size_t i = 0; i < std::size(kProxies); ++i) {
      while (log_of(kProxies[i]).size() < wanted[i] &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (std::size_t i = 0; i < std::size(kProxies); ++i) {
      const auto lines = log_of(kProxies[i]);
      EXPECT_EQ(lines.size(), wanted[i])
          << kProxies[i] << ": " << (lines.empty() ? "" : lines.back());
      if (wanted[i] > before[i] && lines.size() == wanted[i] && c.url.rfind("https:", 0) == 0) {
        EXPECT_NE(lines.back().find("CONNECT localhost:" + updates_port), std::string::npos)
            << lines.back();
      }
    }
  }
}

}  // namespace
}  // namespace tidewick
