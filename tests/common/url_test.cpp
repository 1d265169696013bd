// One reading of URLs for every decision that depends on one.
#include "common/url.h"

#include <gtest/gtest.h>

namespace tidewick::url {
namespace {

TEST(Url, OriginIsSchemeAndAuthorityInLowerCase) {
  struct Case {
    const char* url;
    const char* origin;
    const char* without_port;
    const char* host;
  } cases[] = {
      {"tidewick://app/index.html", "tidewick://app", "tidewick://app", "app"},
      {"TIDEWICK://APP/assets/x.js?y#z", "tidewick://app", "tidewick://app", "app"},
      {"tidewick://app", "tidewick://app", "tidewick://app", "app"},
      {"tidewick://app?x", "tidewick://app", "tidewick://app", "app"},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173", "http://127.0.0.1", "127.0.0.1:5173"},
      {"http://user:pw@127.0.0.1:5173/", "http://127.0.0.1:5173", "http://127.0.0.1",
       "127.0.0.1:5173"},
      {"https://a.example/b@c", "https://a.example", "https://a.example", "a.example"},
      {"https://[::1]:8443/x", "https://[::1]:8443", "https://[::1]", "[::1]:8443"},
      {"https://[::1]/x", "https://[::1]", "https://[::1]", "[::1]"},
      {"https://u:secret@Accounts.Example/api?code=x", "https://accounts.example",
       "https://accounts.example", "accounts.example"},
      {"about:blank", "", "", ""},
      {"data:text/html,<p>", "", "", ""},
      {"file:///etc/passwd", "", "", ""},
      {"tidewick:///index.html", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(origin(c.url), c.origin);
    EXPECT_EQ(origin_without_port(c.url), c.without_port);
    EXPECT_EQ(host_and_port(c.url), c.host);
  }
}

}  // namespace
}  // namespace tidewick::url
