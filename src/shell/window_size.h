// The window's size on a monitor of any scale: the page is laid out for a
// client area of a fixed logical size, which must stay that size, neither
// drifting nor rounding differently, on every monitor the window moves to.
#pragma once

namespace tidewick::shell {

// The scale at which a logical pixel is one physical pixel.
inline constexpr unsigned kBaseDpi = 96;

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The frame's thickness on each side of the client area, in physical pixels
// at the scale in question. It does not grow in proportion to the scale.
struct FrameInsets {
  int left = 0;
  int top = 0;  // with the caption
  int right = 0;
  int bottom = 0;
};

// `logical` pixels at `dpi`, rounded to the nearest physical pixel (halves up).
int scale_to_dpi(int logical, unsigned dpi);

// The window's outer size, in physical pixels, that gives a client area of
// `client` logical pixels at `dpi` inside `frame`.
PixelSize window_size_for_client(PixelSize client, unsigned dpi, FrameInsets frame);

}  // namespace tidewick::shell
