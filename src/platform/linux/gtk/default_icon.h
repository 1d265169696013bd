// The application's default window icon (32 × 32), compiled into the
// executable; the tray shows it too.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "common/result.h"

namespace tidewick::gtk {

// The PNG's bytes (generated at build time).
std::string_view default_icon_png();

// A new reference to the decoded icon, or why it could not be decoded.
Result<GdkPixbuf*> load_default_icon();

}  // namespace tidewick::gtk
