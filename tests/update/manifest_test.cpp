/*
 * Checks the date-time rule and the manifest parser on literal text, with no server or files. The
 * first tests pass date-times to is_rfc3339_date_time; the later ones pass JSON bodies to
 * parse_manifest, whose result holds either a manifest or an error text. find_platform_entry then
 * searches a parsed manifest with a list of keys. Many bodies are built around kEntry, a
 * well-formed platform entry, so that what is refused is the flaw beside it.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace tidewick::update {
namespace {

TEST(Rfc3339, AcceptsFullDateTimesWithAZone) {
  // Lower-case t and z count, a fraction is optional, and second 60 is let through even where the
  // zone moves it off the end of a UTC day: 23:59:60-00:30 is 00:29:60 UTC. 2000 is a leap year
  // because 400 divides it.
  for (const char* text :
       {"2026-05-01T10:20:30Z", "2026-05-01t10:20:30z", "2026-05-01T10:20:30.123456Z",
        "2026-05-01T10:20:30+09:00", "2026-05-01T23:59:60-00:30", "2024-02-29T00:00:00Z",
        "2000-02-29T00:00:00Z"}) {
    EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
  }
}

TEST(Rfc3339, RefusesEveryOtherForm) {
  // The refusals cover both shape and calendar. An offset needs its colon and minutes, a decimal
  // point needs digits after it, and 1900 has no 29 February, being divisible by 100 but not by
  // 400.
  for (const char* text : {"",
                           "2026-05-01",
                           "2026-05-01T10:20:30",
                           "2026-05-01 10:20:30Z",
                           "2026-05-01T10:20Z",
                           "2026-05-01T10:20:30.Z",
                           "2026-05-01T10:20:30+0900",
                           "2026-05-01T10:20:30+09",
                           "2026-05-01T10:20:30 Z",
                           "2026-05-01T10:20:30Z ",
                           "2026-13-01T00:00:00Z",
                           "2026-04-31T00:00:00Z",
                           "2023-02-29T00:00:00Z",
                           "1900-02-29T00:00:00Z",
                           "2026-05-01T24:00:00Z",
                           "2026-05-01T10:60:00Z",
                           "2026-05-01T10:20:30+24:00",
                           "26-05-01T10:20:30Z",
                           "Fri, 01 May 2026 10:20:30 GMT",
                           "1777630830"}) {
    EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
  }
}

constexpr const char* kEntry = R"({"url":"https://example.test/a.tar.gz","signature":"c2ln"})";

TEST(Manifest, ReadsPlatformsAndIgnoresUnknownAndNullFields) {
  // The null notes and pub_date count as absent here, whereas a value of the wrong type is refused
  // further down.
  auto manifest = parse_manifest(std::string(R"({"version":"v1.2.3","notes":null,"pub_date":null,
      "extra":{"anything":[1,2]},"platforms":{"linux-x86_64":)") +
                                 kEntry + "}}");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version.to_string(), "1.2.3");
  ASSERT_EQ(manifest->platforms.count("linux-x86_64"), 1u);
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://example.test/a.tar.gz");
  EXPECT_EQ(manifest->platforms.at("linux-x86_64").signature, "c2ln");
  // The body has no top-level url and signature, so there is no entry to serve every platform.
  EXPECT_FALSE(manifest->every_platform);
}

TEST(Manifest, TheFirstPlatformKeyPresentWins) {
  auto manifest = parse_manifest(
      R"({"version":"1.0.0","platforms":{
          "linux-x86_64":{"url":"https://h/generic","signature":"g"},
          "linux-x86_64-targz":{"url":"https://h/exact","signature":"e"}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  // The caller's key order decides, not the manifest's: the generic entry stands first in the
  // JSON, yet the exact key is asked for first and wins.
  EXPECT_EQ(find_platform_entry(*manifest, {"linux-x86_64-targz", "linux-x86_64"})->url,
            "https://h/exact");
  // The deb key is absent, so the search moves on to the second key.
  EXPECT_EQ(find_platform_entry(*manifest, {"linux-x86_64-deb", "linux-x86_64"})->url,
            "https://h/generic");
  auto none = find_platform_entry(*manifest, {"windows-x86_64-nsis", "windows-x86_64"});
  ASSERT_FALSE(none);
  // The error names the keys that were tried, in the order they were tried.
  EXPECT_EQ(none.error(),
            "the update manifest has no release for windows-x86_64-nsis or windows-x86_64");
}

// One bad part refuses the whole body, even a part this system would not use: an empty url in the
// Windows entry fails a manifest whose Linux entry is good. A version that does not parse is not
// rescued by a valid name either.
TEST(Manifest, RefusesBodiesThatAreNotAValidManifest) {
  struct Case {
    const char* why;
    std::string body;
  } cases[] = {
      {"not JSON", "<html>moved</html>"},
      {"not an object", R"(["1.0.0"])"},
      {"no version", std::string(R"({"platforms":{"linux-x86_64":)") + kEntry + "}}"},
      {"version not a string",
       std::string(R"({"version":103,"platforms":{"linux-x86_64":)") + kEntry + "}}"},
      {"version not semantic",
       std::string(R"({"version":"1.0","platforms":{"linux-x86_64":)") + kEntry + "}}"},
      {"bad version beside a good name",
       std::string(R"({"version":"x","name":"1.0.0","platforms":{"linux-x86_64":)") + kEntry +
           "}}"},
      {"notes not a string",
       std::string(R"({"version":"1.0.0","notes":[],"platforms":{"a":)") + kEntry + "}}"},
      {"pub_date not a string",
       std::string(R"({"version":"1.0.0","pub_date":1,"platforms":{"a":)") + kEntry + "}}"},
      {"platforms not an object", R"({"version":"1.0.0","platforms":[]})"},
      {"entry not an object", R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://h/a"}})"},
      {"entry without signature",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})"},
      {"entry with an empty signature",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":""}}})"},
      {"top-level entry with an empty signature",
       R"({"version":"1.0.0","url":"https://h/a","signature":""})"},
      {"entry url not a URL",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"not a url","signature":"s"}}})"},
      {"another platform's url not a URL",
       std::string(R"({"version":"1.0.0","platforms":{"linux-x86_64":)") + kEntry +
           R"(,"windows-x86_64":{"url":"","signature":"s"}}})"},
      {"top-level url not a URL",
       std::string(R"({"version":"1.0.0","url":"/relative","platforms":{"a":)") + kEntry + "}}"},
      {"no platforms and no url", R"({"version":"1.0.0","signature":"s"})"},
      {"no platforms and no signature", R"({"version":"1.0.0","url":"https://h/a"})"},
  };
  for (const auto& c : cases) {
    // Only the refusal is checked, not its text, so a new case needs just one flaw, or it may fail
    // for another reason than its label.
    EXPECT_FALSE(parse_manifest(c.body)) << c.why;
  }
}

}  // namespace
}  // namespace tidewick::update
