/*
 * Checks reading, printing and ordering of versions on literal text. parse_semver either gives a
 * Semver or an error; the reading tests look at that result, and the ordering tests unwrap it
 * through v and pass pairs to compare. The order is total: build metadata, which the Semver
 * standard leaves out of precedence, counts here too.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace tidewick::update {
namespace {

// For texts known to parse; the refusals call parse_semver directly.
Semver v(const char* text) { return parse_semver(text).value(); }

TEST(Semver, ReadsVersionsWithAnyLeadingVs) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {
      {"0.1.3", "0.1.3"},
      {"v0.1.3", "0.1.3"},
      {"vvv0.1.3", "0.1.3"},
      {"1.20.300-rc.1", "1.20.300-rc.1"},
      {"0.1.2+build", "0.1.2+build"},
      {"1.0.0-alpha-1.0+exp.sha.5114f85.001", "1.0.0-alpha-1.0+exp.sha.5114f85.001"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->to_string(), c.normal);
  }
}

TEST(Semver, RefusesWhatIsNotASemanticVersion) {
  // The last text is 2^64, one more than the largest number accepted above. An upper-case V is not
  // a leading v.
  for (const char* text : {"", "v", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+",
                           "1.2.3-01", "1.2.3-rc..1", "1.2.3+a..b", "1.2.3-rc_1", "a.b.c", "V1.2.3",
                           " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.-3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

// Each version ranks strictly below every later one.
TEST(Semver, OrdersByNumbersThenPreReleaseThenBuildMetadata) {
  const char* ascending[] = {
      "0.1.1",          "0.1.2-alpha",   "0.1.2-alpha.1", "0.1.2-alpha.beta",
      "0.1.2-beta",     "0.1.2-beta.2",  "0.1.2-beta.11", "0.1.2-rc.1",
      "0.1.2",          "0.1.2+build",   "0.1.2+build.1", "0.1.2+build.2",
      "0.1.2+build.10", "0.1.2+build.x", "0.1.3-rc.1",    "0.1.3",
      "0.2.0",          "0.10.0",        "1.0.0",         "10.0.0",
  };
  const std::size_t n = std::size(ascending);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // The positions order just as the versions should, so all 20 by 20 pairs are covered, in
      // both directions and against themselves.
      EXPECT_EQ(compare(v(ascending[i]), v(ascending[j])), i <=> j)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(Semver, LeadingVsAndNumericSpellingsDoNotChangeTheOrder) {
  EXPECT_EQ(compare(v("v0.1.3"), v("0.1.3")), std::strong_ordering::equal);
  // Build metadata may carry leading zeros; equal values still order, so that
  // only identical versions count as equal.
  EXPECT_NE(compare(v("0.1.2+01"), v("0.1.2+1")), std::strong_ordering::equal);
  // Compared as numbers, 2 is below 10; as text, "010" would come first.
  EXPECT_EQ(compare(v("0.1.2+2"), v("0.1.2+010")), std::strong_ordering::less);
}

}  // namespace
}  // namespace tidewick::update
