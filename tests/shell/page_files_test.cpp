/*
 * Walks the page's build directory and checks that the embedded table serves each regular file
 * with the same bytes, under its path relative to that directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/embedded_files.h"
#include "support/test_app.h"

namespace tidewick::shell {
namespace {

using testing::read_file;

// The executable's own table holds exactly the page's build output.
TEST(PageFiles, HoldEveryFileOfThePageBuild_Unchanged) {
  const std::filesystem::path dist = TIDEWICK_PAGE_DIST;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Table paths start at "/" and use forward slashes; generic_string() gives those on Windows
    // too, where the native form has backslashes.
    const std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    SCOPED_TRACE(path);
    auto served = serve_embedded(page_files(), path);
    ASSERT_TRUE(served.ok() && served->has_value());
    EXPECT_EQ((*served)->body, read_file(entry.path().string()));
    ++count;
  }
  // The loop found every built file in the table, so equal counts rule out extra entries.
  EXPECT_EQ(page_files().size(), count);
  auto index = serve_embedded(page_files(), "/index.html");
  ASSERT_TRUE(index.ok() && index->has_value());
  EXPECT_EQ((*index)->content_type, "text/html");
}

}  // namespace
}  // namespace tidewick::shell
