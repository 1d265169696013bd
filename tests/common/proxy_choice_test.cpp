#include "common/proxy_choice.h"

#include <gtest/gtest.h>

namespace tidewick::proxy {
namespace {

TEST(ProxyChoice, TheScriptsAnswerThenTheFixedProxyUnlessTheHostBypassesIt) {
  const UserSettings fixed{false, "", "proxy.corp:3128", "*.intra.corp;10.*;<local>"};
  const UserSettings per_scheme{false, "", "http=web.corp:80;https=secure.corp:8443", ""};
  const UserSettings scripted{true, "http://wpad.corp/proxy.pac", "proxy.corp:3128", ""};
  struct Case {
    const char* name;
    const UserSettings& settings;
    std::optional<std::string> script_answer;
    const char* scheme;
    const char* host;
    const char* where;  // empty for direct
  };
  const Case cases[] = {
      {"fixed", fixed, std::nullopt, "https", "updates.example.com", "proxy.corp:3128"},
      {"bypassed by a wildcard", fixed, std::nullopt, "https", "Build.Intra.Corp", ""},
      {"the wildcard's own domain is not under it", fixed, std::nullopt, "https", "intra.corp",
       "proxy.corp:3128"},
      {"bypassed by an address prefix", fixed, std::nullopt, "http", "10.1.2.3", ""},
      {"a host without a dot is local", fixed, std::nullopt, "https", "fileserver", ""},
      {"the scheme's own entry", per_scheme, std::nullopt, "https", "a.example",
       "secure.corp:8443"},
      {"the other scheme's entry", per_scheme, std::nullopt, "http", "a.example", "web.corp:80"},
      {"no entry for the scheme", UserSettings{false, "", "ftp=f.corp:21", ""}, std::nullopt,
       "https", "a.example", ""},
      {"the script's proxy over the fixed one", scripted, "pac.corp:8080;backup.corp:8080", "https",
       "a.example", "pac.corp:8080"},
      {"the script says direct", scripted, "", "https", "a.example", ""},
      {"no script answer: the fixed proxy", scripted, std::nullopt, "https", "a.example",
       "proxy.corp:3128"},
      {"nothing set", UserSettings{}, std::nullopt, "https", "a.example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = choose(c.settings, c.script_answer, c.scheme, c.host);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->has_value() ? (*chosen)->where() : "", c.where);
  }
}

TEST(ProxyChoice, AProxyThatCannotBeReadIsAnErrorWithoutItsCredentials) {
  const UserSettings settings{false, "", "https=socks9://alice:hunter2@p.corp:1", ""};
  const auto chosen = choose(settings, std::nullopt, "https", "a.example");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().find("hunter2"), std::string::npos) << chosen.error();
}

}  // namespace
}  // namespace tidewick::proxy
