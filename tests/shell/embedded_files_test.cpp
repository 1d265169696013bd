/*
 * Checks that files built into the program are unpacked and served byte for byte, first by bare
 * path and then by whole address. The lookup has three outcomes, a file, no file or an error, and
 * the page request turns them into status 200, 404 and 500. Expected bodies are read from the
 * fixture folder on disk, so the embedded copies are compared with their sources.
 */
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

// Folds the three outcomes into one string, so a test can compare any of them in a single line.
// The error is checked first, since only a successful result holds the optional that tells whether
// a file was found.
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
    // Stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(served.ok()) << served.error();
    ASSERT_TRUE(served->has_value());
    EXPECT_EQ((*served)->content_type, c.content_type);
    // Each path starts with a slash, so it can be appended to the folder name as it is.
    EXPECT_EQ((*served)->body, read_file(std::string(TIDEWICK_FIXTURE_PAGE) + c.path));
  }
  // A file added to the fixture page without a row in the table fails here.
  EXPECT_EQ(testing::fixture_page().size(), std::size(cases));
}

// Paths are matched whole: no default page, no case folding, no resolving of `..`, and no cutting
// of a query, which is left to the page request.
TEST(EmbeddedFiles, AnyOtherPathIsNotFound) {
  for (const char* path :
       {"/", "", "index.html", "/index.htm", "/INDEX.html", "/index.html/", "/assets", "/assets/",
        "/assets/../index.html", "//index.html", "/assets/app.js?v=1", "/missing.js"}) {
    EXPECT_EQ(body_of(testing::fixture_page(), path), "not found") << path;
  }
}

TEST(EmbeddedFiles, ADamagedFileIsAnError) {
  // The path matches, so the lookup succeeds and the failure comes from unpacking the contents.
  const EmbeddedFile damaged[] = {{"/index.html", "text/html", "not brotli at all", 40}};
  EXPECT_EQ(body_of(damaged, "/index.html"), "error: embedded file /index.html is damaged");
}

// The view asks with whole addresses, under either system's origin.
TEST(PageRequests, AnswerFilesUnderTheOriginOnly) {
  struct Case {
    const char* uri;
    int status;
    const char* content_type;
    const char* file;  // the fixture file served, if any
  };
  for (const std::string_view origin : {"tidewick://app", "https://app.tidewick.invalid"}) {
    const std::string o(origin);
    const Case cases[] = {
        {"/index.html", 200, "text/html", "/index.html"},
        {"/", 404, "text/plain", nullptr},
        {"/assets/app.js?v=2#top", 200, "text/javascript", "/assets/app.js"},
        {"/mark.svg#x", 200, "image/svg+xml", "/mark.svg"},
        {"/missing.js", 404, "text/plain", nullptr},
        {"/assets/../index.html", 404, "text/plain", nullptr},
        {"", 404, "text/plain", nullptr},
        {".evil/index.html", 404, "text/plain", nullptr},
        {":8080/index.html", 404, "text/plain", nullptr},
    };
    for (const auto& c : cases) {
      const std::string uri = o + c.uri;
      SCOPED_TRACE(uri);
      const auto answer = answer_page_request(testing::fixture_page(), origin, uri);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.content_type, c.content_type);
      // Rows without a file check only the status and content type, not the text of the 404
      // answer.
      if (c.file) {
        EXPECT_EQ(answer.body, read_file(std::string(TIDEWICK_FIXTURE_PAGE) + c.file));
      }
    }
    // Another origin's address never reaches the files.
    for (const char* other :
         {"https://example.com/index.html", "http://app.tidewick.invalid/index.html",
          "file:///index.html", "tidewick://other/index.html"}) {
      if (std::string_view(other).starts_with(o)) continue;
      EXPECT_EQ(answer_page_request(testing::fixture_page(), origin, other).status, 404) << other;
    }
  }
  // The address is correct and the file is listed, so damage has to be told apart from a missing
  // file, which would give 404.
  const EmbeddedFile damaged[] = {{"/index.html", "text/html", "not brotli at all", 40}};
  EXPECT_EQ(answer_page_request(damaged, "tidewick://app", "tidewick://app/index.html").status,
            500);
}

}  // namespace
}  // namespace tidewick::shell
