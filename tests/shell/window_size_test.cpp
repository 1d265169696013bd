#include "shell/window_size.h"

#include <gtest/gtest.h>

namespace tidewick::shell {
namespace {

TEST(WindowSize, TheClientStaysItsLogicalSizeAtEveryScale_InsideThatScalesFrame) {
  struct Case {
    unsigned dpi;
    FrameInsets frame;   // as the system gives it at that scale
    PixelSize expected;  // the window's outer size
  };
  const PixelSize client{420, 640};
  const Case cases[] = {
      {96, {}, {420, 640}},
      {96, {8, 31, 8, 8}, {436, 679}},
      {120, {9, 38, 9, 9}, {543, 847}},       // 125 %: 525 × 800 inside
      {144, {11, 45, 11, 11}, {652, 1016}},   // 150 %: 630 × 960
      {168, {12, 52, 12, 12}, {759, 1184}},   // 175 %: 735 × 1120
      {192, {15, 60, 15, 15}, {870, 1355}},   // 200 %: 840 × 1280
      {288, {22, 90, 22, 22}, {1304, 2032}},  // 300 %: 1260 × 1920
      {100, {}, {438, 667}},                  // 437.5 and 666.7 round to the nearest, halves up
      {110, {}, {481, 733}},                  // 481.25 and 733.3
      {72, {}, {315, 480}},                   // below the base scale too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(window_size_for_client(client, c.dpi, c.frame), c.expected);
  }
  // Back at the first scale, exactly the first size: nothing accumulates.
  EXPECT_EQ(window_size_for_client(client, 96, {8, 31, 8, 8}), (PixelSize{436, 679}));
}

}  // namespace
}  // namespace tidewick::shell
