/*
 * Checks that the buffer can hold the described image, then copies it pixel by pixel, moving alpha
 * to the front and dropping row padding.
 */
#include "platform/linux/tray/icon_pixmap.h"

#include <cstddef>

namespace tidewick::tray {

Result<IconPixmap> icon_pixmap_from_rgba(int width, int height, int row_stride, int channels,
                                         std::span<const std::uint8_t> pixels) {
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
      row_stride < width * channels) {
    return Error{"the tray icon is not an RGB or RGBA image"};
  }
  // The last row needs only its pixels, not the whole stride.
  const auto needed = static_cast<std::size_t>(row_stride) * static_cast<std::size_t>(height - 1) +
                      static_cast<std::size_t>(width * channels);
  // For a 2 by 2 RGB image with a stride of 8, 8 + 6 = 14 bytes are enough.
  if (pixels.size() < needed) return Error{"the tray icon's pixels are cut short"};

  IconPixmap pixmap{width, height, {}};
  pixmap.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const auto row =
        pixels.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(row_stride));
    for (int x = 0; x < width; ++x) {
      const auto pixel = row.subspan(static_cast<std::size_t>(x * channels));
      // An RGB pixel 10, 20, 30 becomes 255, 10, 20, 30; with a fourth byte of 128 it becomes 128,
      // 10, 20, 30.
      pixmap.argb.push_back(channels == 4 ? pixel[3] : 0xff);
      pixmap.argb.insert(pixmap.argb.end(), pixel.begin(), pixel.begin() + 3);
    }
  }
  return pixmap;
}

}  // namespace tidewick::tray
