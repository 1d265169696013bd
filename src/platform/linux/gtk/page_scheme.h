// Serves the page's embedded files under the application's own scheme
// (tidewick://app/…): decompressed, with their content types; anything else
// is answered 404.
#pragma once

#include <webkit2/webkit2.h>

namespace tidewick::gtk {

// Registers the scheme on `context`: secure and CORS-enabled, so the page's
// module script and style sheet (both requested with `crossorigin`) load.
void register_page_scheme(WebKitWebContext* context);

}  // namespace tidewick::gtk
