// The tray item's data as the desktop's tray reads it: the icon's pixels and
// the menu's labels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/tray/dbus_menu.h"
#include "platform/linux/tray/icon_pixmap.h"

namespace tidewick::tray {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An image's layout: pixels across and down, bytes from row to row, bytes
// per pixel.
struct Shape {
  int width, height, stride, channels;
};

Result<IconPixmap> convert(const Shape& shape, const Bytes& pixels) {
  return icon_pixmap_from_rgba(shape.width, shape.height, shape.stride, shape.channels, pixels);
}

TEST(IconPixmap, TurnsRowsOfRgbOrRgbaIntoPackedArgbInNetworkOrder) {
  struct Case {
    const char* what;
    Shape shape;
    Bytes pixels, argb;
  };
  const Case cases[] = {
      {"RGBA, two rows padded to 12 bytes",
       {2, 2, 12, 4},
       {1, 2,  3,  4,  5,  6,  7,  8,  0xee, 0xee, 0xee, 0xee,
        9, 10, 11, 12, 13, 14, 15, 16, 0xee, 0xee, 0xee, 0xee},
       {4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 16, 13, 14, 15}},
      // The last row may stop at its last pixel, as images keep it.
      {"RGBA, the last row unpadded",
       {1, 2, 8, 4},
       {1, 2, 3, 0, 0xee, 0xee, 0xee, 0xee, 5, 6, 7, 0x80},
       {0, 1, 2, 3, 0x80, 5, 6, 7}},
      {"RGB is opaque", {2, 1, 6, 3}, {1, 2, 3, 4, 5, 6}, {0xff, 1, 2, 3, 0xff, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pixmap = convert(c.shape, c.pixels);
    ASSERT_TRUE(pixmap) << pixmap.error();
    EXPECT_EQ(pixmap->width, c.shape.width);
    EXPECT_EQ(pixmap->height, c.shape.height);
    EXPECT_EQ(pixmap->argb, c.argb);
  }
}

TEST(IconPixmap, RefusesWhatIsNoSuchImage) {
  struct Case {
    const char* what;
    Shape shape;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"a row of one pixel too few", {2, 2, 8, 4}, 15},
      {"a stride shorter than a row", {2, 1, 7, 4}, 8},
      {"two channels", {1, 1, 2, 2}, 2},
      {"no pixels", {0, 1, 4, 4}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(convert(c.shape, Bytes(c.bytes, 0)));
  }
}

TEST(MenuLabel, KeepsEveryUnderscoreFromBecomingAnAccessKey) {
  EXPECT_EQ(menu_label("런처 열기"), "런처 열기");
  EXPECT_EQ(menu_label("종료"), "종료");
  EXPECT_EQ(menu_label("_a_b__"), "__a__b____");
}

}  // namespace
}  // namespace tidewick::tray
