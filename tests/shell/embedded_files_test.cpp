#include "shell/embedded_files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_app.h"

namespace tidewick::testing {
std::span<const shell::EmbeddedFile> fixture_page();
}

namespace tidewick::shell {
namespace {

using testing::read_file;

std::string body_of(std::span<const EmbeddedFile> files, std::string_view path) {
  auto served = serve_embedded(files, path);
  if (!served) return "error: " + served.error();
  if (!served->has_value()) return "not found";
  return (*served)->body;
}

TEST(EmbeddedFiles, ServesEachFileWhole_WithTheContentTypeOfItsExtension) {
  struct Case {
    const char* path;
    const char* content_type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/assets/app.css", "text/css"},
      {"/mark.svg", "image/svg+xml"},
      // Every byte value, NUL included, survives compression and the source
      // literal it is compiled from.
      {"/assets/every-byte.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = serve_embedded(testing::fixture_page(), c.path);
    ASSERT_TRUE(served.ok()) << served.error();
    ASSERT_TRUE(served->has_value());
    EXPECT_EQ((*served)->content_type, c.content_type);
    EXPECT_EQ((*served)->body, read_file(std::string(TIDEWICK_FIXTURE_PAGE) + c.path));
  }
  EXPECT_EQ(testing::fixture_page().size(), std::size(cases));
}

TEST(EmbeddedFiles, AnyOtherPathIsNotFound) {
  for (const char* path :
       {"/", "", "index.html", "/index.htm", "/INDEX.html", "/index.html/", "/assets", "/assets/",
        "/assets/../index.html", "//index.html", "/assets/app.js?v=1", "/missing.js"}) {
    EXPECT_EQ(body_of(testing::fixture_page(), path), "not found") << path;
  }
}

TEST(EmbeddedFiles, ADamagedFileIsAnError) {
  const EmbeddedFile damaged[] = {{"/index.html", "text/html", "not brotli at all", 40}};
  EXPECT_EQ(body_of(damaged, "/index.html"), "error: embedded file /index.html is damaged");
}

}  // namespace
}  // namespace tidewick::shell
