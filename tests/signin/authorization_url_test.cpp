/*
 * Checks how the sign-in address is built, from the encoding of single bytes up to the complete
 * query. The URL test takes the query apart with query_pairs, which leaves the values encoded, so
 * both the order of the parameters and their encoding are compared.
 */
#include "signin/authorization_url.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tidewick::signin {
namespace {

TEST(PercentEncode, CopiesUnreservedAndEncodesEveryOtherByteInUppercaseHex) {
  // Encoding works on bytes, not characters: "한" is three bytes in UTF-8 and gives three groups.
  // The explicit length 2 keeps the zero byte, at which a plain literal would end.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"openid email profile", "openid%20email%20profile"},
      {"http://127.0.0.1:4242/", "http%3A%2F%2F127.0.0.1%3A4242%2F"},
      {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
      {"한", "%ED%95%9C"},
      {std::string("\x00\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string query = url.substr(url.find('?') + 1);
  std::size_t start = 0;
  // With <= a trailing "&" still yields an empty last pair: for "a=1&" the second round starts at
  // 4, the size. A stray separator therefore shows up in the comparison.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const auto eq = pair.find('=');
    pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = end + 1;
  }
  return pairs;
}

TEST(AuthorizationUrl, CarriesExactlyTheEightParametersInOrder) {
  const std::string redirect = redirect_uri_for_port(50123);
  EXPECT_EQ(redirect, "http://127.0.0.1:50123/");
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const std::string url = authorization_url({"https://accounts.example.test/o/oauth2/v2/auth",
                                             "1234-abc.apps.example.test", redirect, challenge});

  // rfind with position 0 can only match at the start, so this is a prefix check.
  ASSERT_EQ(url.rfind("https://accounts.example.test/o/oauth2/v2/auth?", 0), 0u) << url;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"client_id", "1234-abc.apps.example.test"},
      {"redirect_uri", "http%3A%2F%2F127.0.0.1%3A50123%2F"},
      {"response_type", "code"},
      {"scope", "openid%20email%20profile"},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"access_type", "offline"},
      {"prompt", "select_account"},
  };
  EXPECT_EQ(query_pairs(url), expected);
  EXPECT_EQ(url.find('#'), std::string::npos);
}

}  // namespace
}  // namespace tidewick::signin
