#include "platform/linux/browser_gio.h"

#include <gio/gio.h>

namespace tidewick::platform {

OpenResult GioBrowserOpener::open(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok_status();
  // GIO answers G_IO_ERROR_NOT_SUPPORTED ("Operation not supported") when no
  // desktop entry handles the URL's scheme: no browser is registered.
  const bool no_handler = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
  std::string text = error && error->message ? error->message : "cannot open the browser";
  g_clear_error(&error);
  if (no_handler) return OpenResult::no_browser(std::move(text));
  return Error{std::move(text)};
}

}  // namespace tidewick::platform
