// Serves the page's embedded files under the application's own scheme
// (tidewick://app/…): decompressed, with their content types; the page's
// requests to the bridge (config::kPageMessagePath, config::kPageInboxPath)
// go to it; anything else is answered 404.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tidewick::gtk {

class WebBridge;

// Registers the scheme on `context`: secure and CORS-enabled, so the page's
// module script and style sheet (both requested with `crossorigin`) load.
// `bridge` outlives `context`.
void register_page_scheme(WebKitWebContext* context, WebBridge& bridge);

// Answers `request` with `status` and `body` of `content_type`.
void finish_request(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
                    std::string body);

}  // namespace tidewick::gtk
