#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "config/app_config.h"
#include "support/test_app.h"

namespace tidewick::config {
namespace {

// The window's colour before the page paints is the page's own `--blue`:
// were they to drift apart, every start would flash from one to the other.
TEST(PageBackground, IsThePageStylesBlue) {
  const std::string style = testing::read_file(TIDEWICK_PAGE_STYLE);
  // "--blue: #rrggbb;" (no regular expression: GCC 12's <regex> trips its own
  // warnings under the sanitizers).
  const auto at = style.find("--blue:");
  ASSERT_NE(at, std::string::npos) << "the page's style declares no --blue";
  const auto hash = style.find_first_not_of(" \t", at + 7);
  ASSERT_TRUE(hash != std::string::npos && style[hash] == '#' && hash + 7 <= style.size())
      << "--blue is not written as #rrggbb";
  std::string theirs = style.substr(hash + 1, 6);
  ASSERT_EQ(theirs.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << theirs;
  char ours[7];
  std::snprintf(ours, sizeof ours, "%02x%02x%02x", kPageBackground.red, kPageBackground.green,
                kPageBackground.blue);
  for (char& c : theirs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(ours), theirs);
}

}  // namespace
}  // namespace tidewick::config
