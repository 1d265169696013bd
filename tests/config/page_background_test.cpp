#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <string>

#include "config/app_config.h"
#include "support/test_app.h"

namespace tidewick::config {
namespace {

// The window's colour before the page paints is the page's own `--blue`:
// were they to drift apart, every start would flash from one to the other.
TEST(PageBackground, IsThePageStylesBlue) {
  const std::string style = testing::read_file(TIDEWICK_PAGE_STYLE);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(style, found, std::regex(R"(--blue:\s*#([0-9a-fA-F]{6})\s*;)")))
      << "the page's style declares no --blue as #rrggbb";
  char ours[7];
  std::snprintf(ours, sizeof ours, "%02x%02x%02x", kPageBackground.red, kPageBackground.green,
                kPageBackground.blue);
  std::string theirs = found[1].str();
  for (char& c : theirs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(ours), theirs);
}

}  // namespace
}  // namespace tidewick::config
