#include "common/utf8.h"

#include <gtest/gtest.h>

namespace tidewick::utf8 {
namespace {

struct ValidityCase {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8, ValidityAndLossyRepair) {
  const std::string fffd = "\xEF\xBF\xBD";
  const ValidityCase cases[] = {
      {"ascii", "abc", true, "abc"},
      {"hangul", "한글", true, "한글"},
      {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       false, "a" + fffd + "b"},
      {"overlong slash", "\xC0\xAF", false, fffd + fffd},
      {"surrogate half", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"truncated at end", "ab\xE1\x84", false, "ab" + fffd},
      {"lone 0xFF", "\xFF", false, fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.bytes), c.valid) << c.name;
    EXPECT_EQ(to_valid_lossy(c.bytes), c.lossy) << c.name;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_whitespace(" \t\r\n{}\n"), "{}");
  EXPECT_EQ(trim_whitespace("\u3000\u00A0{\"a\": 1}\u2028\u0085"), "{\"a\": 1}");
  EXPECT_EQ(trim_whitespace("\u200B{}"), "\u200B{}");  // zero-width space is not white space
  EXPECT_EQ(trim_whitespace(" \u2003 "), "");
  EXPECT_EQ(trim_whitespace("a b"), "a b");
}

}  // namespace
}  // namespace tidewick::utf8
