/*
 * Keeps one tray icon on display by switching between two implementations. build() creates the
 * StatusNotifierItem, which stays for the object's whole life and calls choose() back; choose()
 * reads its presence and creates or drops the XEmbed icon to match. Both are made from the same
 * settings and image.
 */
#include "platform/linux/gtk/tray_icon.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <string>

#include "common/log.h"
#include "config/app_config.h"
#include "platform/linux/gtk/xembed_icon.h"
#include "platform/linux/tray/status_notifier_item.h"

namespace tidewick::gtk {
namespace {

// Rejects pixel layouts the conversion is not given a way to describe. The row stride goes along
// with the width because rows may be padded: 10 pixels of 3 channels fill 30 bytes, yet the stride
// can be 32.
Result<tray::IconPixmap> pixmap_of(GdkPixbuf* image) {
  if (gdk_pixbuf_get_colorspace(image) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(image) != 8) {
    return Error{"the tray icon is not an 8-bit RGB image"};
  }
  guint length = 0;
  const guint8* pixels = gdk_pixbuf_get_pixels_with_length(image, &length);
  return tray::icon_pixmap_from_rgba(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                                     gdk_pixbuf_get_rowstride(image),
                                     gdk_pixbuf_get_n_channels(image), {pixels, length});
}

}  // namespace

TrayIcon::TrayIcon(platform::TrayIconSettings settings, GdkPixbuf* image)
    : settings_(std::move(settings)),
      image_(GDK_PIXBUF(g_object_ref(image))),
      x11_(GDK_IS_X11_DISPLAY(gdk_display_get_default())) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(platform::TrayIconSettings settings,
                                                  GdkPixbuf* image) {
  if (!image) return Error{"the build carries no default window icon for the tray"};
  auto pixmap = pixmap_of(image);
  if (!pixmap) return Error{pixmap.error()};
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(settings), image));
  // The callback holds a plain pointer to the TrayIcon. It stays valid when the unique_ptr is
  // moved to the caller, since the object itself does not move.
  tray->item_ = std::make_unique<tray::StatusNotifierItem>(
      tray->settings_, std::string(config::kProductName), std::move(*pixmap),
      [self = tray.get()] { self->choose(); },
      [](const std::string& token) {
        // The window's next focus request hands it to the compositor.
        GdkDisplay* display = gdk_display_get_default();
        if (GDK_IS_WAYLAND_DISPLAY(display)) {
          gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        }
      });
  return tray;
}

TrayIcon::~TrayIcon() {
  // The item goes first because its callback leads to choose(), which uses the XEmbed icon and the
  // image.
  item_.reset();
  xembed_.reset();
  g_object_unref(image_);
}

void TrayIcon::choose() {
  switch (item_->presence()) {
    case tray::StatusNotifierItem::Presence::kShown:
      xembed_.reset();
      break;
    case tray::StatusNotifierItem::Presence::kAbsent:
      // An existing icon is kept when absence is reported again. After a failed build xembed_
      // stays null, so the next such report tries once more.
      if (x11_ && !xembed_) {
        auto icon = XEmbedIcon::build(settings_, image_);
        if (icon) {
          xembed_ = std::move(*icon);
        } else {
          log::error(icon.error());
        }
      }
      break;
    case tray::StatusNotifierItem::Presence::kPending:
      // Whichever icon shows keeps showing until the desktop's tray answers.
      break;
  }
}

// Having an XEmbed icon is not enough: it counts only once a tray host has embedded it.
bool TrayIcon::shown() const {
  return item_->presence() == tray::StatusNotifierItem::Presence::kShown ||
         (xembed_ && xembed_->embedded());
}

}  // namespace tidewick::gtk
