/*
 * Scales sizes in whole-number arithmetic and adds the frame afterwards, unscaled.
 */
#include "shell/window_size.h"

#include <cstdint>

namespace tidewick::shell {

int scale_to_dpi(int logical, unsigned dpi) {
  const std::int64_t scaled = static_cast<std::int64_t>(logical) * dpi;
  const std::int64_t half = kBaseDpi / 2;
  // Division truncates toward zero, so the half takes the sign of the value: 5 at 144 dpi gives
  // (720 + 48) / 96 = 8.
  return static_cast<int>(scaled >= 0 ? (scaled + half) / kBaseDpi : (scaled - half) / kBaseDpi);
}

PixelSize window_size_for_client(PixelSize client, unsigned dpi, FrameInsets frame) {
  return {scale_to_dpi(client.width, dpi) + frame.left + frame.right,
          scale_to_dpi(client.height, dpi) + frame.top + frame.bottom};
}

}  // namespace tidewick::shell
