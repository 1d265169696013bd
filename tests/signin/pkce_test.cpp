/*
 * Checks the PKCE values: the challenge against a published example, the verifiers for length,
 * alphabet, uniqueness and even distribution. The verifiers are random, so the distribution test
 * accepts a margin around the expected counts.
 */
#include "signin/pkce.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace tidewick::signin {
namespace {

constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(Pkce, ChallengeIsUnpaddedBase64UrlOfSha256) {
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersAndChallengesHaveTheirShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string verifier = make_code_verifier();
    ASSERT_EQ(verifier.size(), 64u);
    EXPECT_EQ(verifier.find_first_not_of(kVerifierAlphabet), std::string::npos) << verifier;
    const std::string challenge = code_challenge(verifier);
    // SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters without
    // padding.
    ASSERT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge.find_first_not_of(kBase64Url), std::string::npos) << challenge;
    seen.insert(verifier);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// 256 % 66 = 58: a byte taken modulo 66 would make the first 58 characters a
// third more likely than the last 8. With 128,000 draws that shows clearly.
TEST(Pkce, EveryAlphabetCharacterIsEquallyLikely) {
  std::array<int, 66> counts{};
  constexpr int kVerifiers = 2000;
  for (int i = 0; i < kVerifiers; ++i) {
    for (const char c : make_code_verifier()) ++counts[kVerifierAlphabet.find(c)];
  }
  // About 1939 of each character, so the 15 % margin allows roughly 1649 to 2230.
  const double expected = kVerifiers * 64.0 / 66.0;
  double head = 0, tail = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_GT(counts[i], expected * 0.85) << kVerifierAlphabet[i];
    EXPECT_LT(counts[i], expected * 1.15) << kVerifierAlphabet[i];
    (i < 58 ? head : tail) += counts[i];
  }
  // Compares the averages of the two groups. Plain modulo would give 3 chances in 256 against 4, a
  // ratio of 0.75, far outside the margin.
  EXPECT_NEAR((tail / 8) / (head / 58), 1.0, 0.05);
}

}  // namespace
}  // namespace tidewick::signin
