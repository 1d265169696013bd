/*
 * Decodes PNG bytes held in memory into a pixbuf whose reference the caller must release.
 * load_default_icon hands the built-in bytes to decode_png and puts its own context before any
 * error.
 */
#include "platform/linux/gtk/default_icon.h"

#include <string>

namespace tidewick::gtk {

Result<GdkPixbuf*> load_default_icon() {
  auto icon = decode_png(default_icon_png());
  if (!icon) return Error{"the default window icon cannot be decoded: " + icon.error()};
  return icon;
}

Result<GdkPixbuf*> decode_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), &error);
  // A loader must be closed even after a failed write.
  const bool decoded = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) && written;
  GdkPixbuf* icon = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf, so without this reference the unref below would free it.
  if (icon) g_object_ref(icon);
  // Copied before the error that holds the text is freed.
  std::string reason = error ? error->message : "no image";
  g_clear_error(&error);
  g_object_unref(loader);
  if (!icon) return Error{reason};
  return icon;
}

}  // namespace tidewick::gtk
