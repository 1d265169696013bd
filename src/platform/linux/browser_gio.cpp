#include "platform/linux/browser_gio.h"

#include <gio/gio.h>

namespace tidewick::platform {

Status GioBrowserOpener::open(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok_status();
  std::string text = error && error->message ? error->message : "cannot open the browser";
  g_clear_error(&error);
  return Error{text};
}

}  // namespace tidewick::platform
