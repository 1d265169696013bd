// The tray icon as a desktop's tray takes it over D-Bus: 32-bit ARGB pixels
// in network byte order, row after row with no padding.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace tidewick::tray {

struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // width * height * 4 bytes: A, R, G, B
};

// Converts an image of `height` rows, `row_stride` bytes apart, each of
// `width` pixels of `channels` bytes (R, G, B and, with 4 channels, a
// straight alpha; 3 channels are opaque). Fails when the bytes do not hold
// such an image.
Result<IconPixmap> icon_pixmap_from_rgba(int width, int height, int row_stride, int channels,
                                         std::span<const std::uint8_t> pixels);

}  // namespace tidewick::tray
