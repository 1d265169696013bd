// The application's default window icon (32 × 32), compiled into the
// executable; the tray shows it too.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "common/result.h"

namespace tidewick::gtk {

// The PNG's bytes (generated at build time).
std::string_view default_icon_png();
// The release's 128 × 128 and 256 × 256 icons, which the tray offers beside it.
std::string_view icon_128_png();
std::string_view icon_256_png();

// A new reference to the decoded icon, or why it could not be decoded.
Result<GdkPixbuf*> load_default_icon();

// A new reference to the decoded image, or why `png` could not be decoded.
Result<GdkPixbuf*> decode_png(std::string_view png);

}  // namespace tidewick::gtk
