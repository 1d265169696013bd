#include "common/proxy_address.h"

#include <gtest/gtest.h>

namespace tidewick::proxy {
namespace {

TEST(ProxyAddress, ReadsTheAddressesSystemsWrite) {
  struct Case {
    const char* address;
    const char* scheme;
    const char* where;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      // As the desktop's resolver writes them, credentials percent-encoded.
      {"http://proxy.corp:3128", "http", "proxy.corp:3128", "", ""},
      {"http://al%20ice:se%3Acr%40t@Proxy.Corp:3128/", "http", "proxy.corp:3128", "al ice",
       "se:cr@t"},
      {"http://alice@proxy.corp:3128", "http", "proxy.corp:3128", "alice", ""},
      {"socks5://[::1]:1080", "socks5", "[::1]:1080", "", ""},
      {"socks://socks.corp", "socks", "socks.corp:1080", "", ""},
      {"https://proxy.corp", "https", "proxy.corp:443", "", ""},
      // As Windows writes them: no scheme, an HTTP proxy.
      {"proxy.corp:8080", "http", "proxy.corp:8080", "", ""},
      {"proxy.corp", "http", "proxy.corp:80", "", ""},
      // A stray '%' is kept as it is.
      {"http://u:100%@p:1", "http", "p:1", "u", "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto parsed = parse(c.address);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_TRUE(parsed->has_value());
    const Proxy& proxy = **parsed;
    EXPECT_EQ(proxy.scheme, c.scheme);
    EXPECT_EQ(proxy.where(), c.where);
    EXPECT_EQ(proxy.user, c.user);
    EXPECT_EQ(proxy.password, c.password);
  }
}

TEST(ProxyAddress, DirectIsNoProxyAndTheRestIsRefusedWithoutItsCredentials) {
  auto direct = parse("direct://");
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->has_value());

  for (const char* bad :
       {"ftp://alice:hunter2@proxy.corp:21", "http://alice:hunter2@proxy:0",
        "http://alice:hunter2@proxy:99999", "http://alice:hunter2@proxy:31x", "http://", ""}) {
    SCOPED_TRACE(bad);
    auto parsed = parse(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().find("hunter2"), std::string::npos) << parsed.error();
  }
}

TEST(ProxyAddress, TextsNameTheProxyAndNeverItsCredentials) {
  auto parsed = parse("http://alice:hunter2@proxy.corp:3128");
  ASSERT_TRUE(parsed && parsed->has_value());
  const Proxy& proxy = **parsed;
  EXPECT_EQ(sign_in_required_text(proxy, 407),
            "프록시(proxy.corp:3128)가 로그인을 요구합니다 (407)");
  EXPECT_EQ(cannot_reach_text(proxy), "프록시에 연결할 수 없습니다 (proxy.corp:3128)");
  EXPECT_EQ(tunnel_refused_text(proxy, 403),
            "프록시(proxy.corp:3128)가 서버와의 연결을 거부했습니다 (403)");
  EXPECT_EQ(tunnel_refused_text(proxy, 0),
            "프록시(proxy.corp:3128)가 서버와의 연결을 거부했습니다");
  // Where the system chose the proxy and does not name it.
  EXPECT_EQ(sign_in_required_text(407), "프록시가 로그인을 요구합니다 (407)");
  EXPECT_EQ(tunnel_refused_text(502), "프록시가 서버와의 연결을 거부했습니다 (502)");
}

}  // namespace
}  // namespace tidewick::proxy
