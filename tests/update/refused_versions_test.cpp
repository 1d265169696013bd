// The record of versions taken back: read strictly, so that anything but a
// whole record refuses nothing, and added to without losing what it holds.
#include "update/refused_versions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_app.h"

namespace tidewick::update {
namespace {

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> versions_of(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& v : parse_refused_versions(text).versions) out.push_back(v.to_string());
  return out;
}

TEST(RefusedVersionsTest, OnlyAWholeRecordRefusesAnything) {
  const struct {
    const char* why;
    std::string_view text;
    std::vector<std::string> refused;
  } cases[] = {
      {"a record",
       "tidewick refused versions 1\n0.1.3\n1.0.0-rc.1+b7\n",
       {"0.1.3", "1.0.0-rc.1+b7"}},
      {"an empty record", "tidewick refused versions 1\n", {}},
      {"nothing", "", {}},
      {"cut short", "tidewick refused versions 1\n0.1.3\n0.1", {}},
      {"another heading", "tidewick refused versions 2\n0.1.3\n", {}},
      {"a line that is no version", "tidewick refused versions 1\n0.1.3\nlatest\n", {}},
      {"an empty line", "tidewick refused versions 1\n\n0.1.3\n", {}},
      {"a carriage return", "tidewick refused versions 1\r\n0.1.3\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(versions_of(c.text), c.refused);
  }
}

TEST(RefusedVersionsTest, RefusesTheVersionWrittenAlikeOnly) {
  const auto refused = parse_refused_versions("tidewick refused versions 1\n0.1.3\n");
  EXPECT_TRUE(refused.refuses(*parse_semver("0.1.3")));
  EXPECT_TRUE(refused.refuses(*parse_semver("v0.1.3")));
  for (const char* other : {"0.1.4", "0.1.3+b1", "0.1.3-rc.1", "0.1.2"}) {
    EXPECT_FALSE(refused.refuses(*parse_semver(other))) << other;
  }
}

TEST(RefusedVersionsTest, AddingKeepsTheRecordWholeAndItsFolderPrivate) {
  testing::TempDir dir;
  const std::filesystem::path record = dir.file("state/tidewick/refused-versions");
  ASSERT_TRUE(add_refused_version(record, *parse_semver("0.1.3")));
  ASSERT_TRUE(add_refused_version(record, *parse_semver("0.1.3")));
  ASSERT_TRUE(add_refused_version(record, *parse_semver("0.2.0")));
  EXPECT_EQ(testing::read_file(record.string()), "tidewick refused versions 1\n0.1.3\n0.2.0\n");
  EXPECT_FALSE(std::filesystem::exists(record.string() + ".new"));
#ifndef _WIN32
  // Windows keeps no such bits: the folder under the user's local
  // application data is the user's alone already.
  const auto perms = std::filesystem::status(record.parent_path()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif

  // A damaged record gives way to one that names the new version.
  write(record, "garbage");
  ASSERT_TRUE(add_refused_version(record, *parse_semver("0.3.0")));
  EXPECT_EQ(versions_of(testing::read_file(record.string())), std::vector<std::string>{"0.3.0"});
}

}  // namespace
}  // namespace tidewick::update
