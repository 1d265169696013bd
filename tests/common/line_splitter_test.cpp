#include "common/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewick {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max_line = 64) {
  LineSplitter splitter(max_line);
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& chunk : chunks) splitter.feed(chunk, collect);
  splitter.finish(collect);
  return lines;
}

TEST(LineSplitter, CutsAtLineFeedsWhateverTheChunks) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(split({"a\nb\n"}), (Lines{"a\n", "b\n"}));
  EXPECT_EQ(split({"a", "b\nc", "\n"}), (Lines{"ab\n", "c\n"}));
  EXPECT_EQ(split({"a\r\n", "tail"}), (Lines{"a\r\n", "tail"}));
  EXPECT_EQ(split({"\n\n"}), (Lines{"\n", "\n"}));
  EXPECT_EQ(split({}), Lines{});
}

TEST(LineSplitter, DropsOverLongLinesAndKeepsTheNext) {
  using Lines = std::vector<std::string>;
  const std::string long_part(40, 'x');
  // 80 bytes without a line feed, over two chunks, then a good line.
  EXPECT_EQ(split({long_part, long_part, "x\nok\n"}), (Lines{"ok\n"}));
  // An over-long last piece is dropped at the end of the stream too.
  EXPECT_EQ(split({"ok\n", long_part + long_part}), (Lines{"ok\n"}));
  // Exactly at the bound is still a line.
  EXPECT_EQ(split({std::string(63, 'y') + "\n"}), (Lines{std::string(63, 'y') + "\n"}));
}

}  // namespace
}  // namespace tidewick
