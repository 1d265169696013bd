#include "platform/linux/gtk/tray_icon.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/log.h"
#include "config/app_config.h"
#include "platform/linux/gtk/default_icon.h"
#include "platform/linux/gtk/tray_menu.h"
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

// The tray's 32 × 32 icon and the release's larger ones; a larger one that
// cannot be read is left out.
std::vector<tray::IconPixmap> every_size(tray::IconPixmap small) {
  std::vector<tray::IconPixmap> pixmaps{std::move(small)};
  for (const std::string_view png : {icon_128_png(), icon_256_png()}) {
    auto image = decode_png(png);
    auto pixmap = image ? pixmap_of(*image) : Result<tray::IconPixmap>(Error{image.error()});
    if (image) g_object_unref(*image);
    if (pixmap) {
      pixmaps.push_back(std::move(*pixmap));
    } else {
      log::error("tray", "a tray icon size cannot be read: " + pixmap.error());
    }
  }
  return pixmaps;
}

// The icon's name in the hicolor theme, where the installer put it (in the
// user's data folder); nothing when it is not installed there.
tray::StatusNotifierItem::Icon with_theme(std::vector<tray::IconPixmap> pixmaps) {
  tray::StatusNotifierItem::Icon icon{std::move(pixmaps), {}, {}};
  const std::string name(config::kIdentifier);
  const std::filesystem::path themes = std::filesystem::path(g_get_user_data_dir()) / "icons";
  std::error_code ignored;
  if (std::filesystem::exists(themes / "hicolor" / "32x32" / "apps" / (name + ".png"), ignored)) {
    icon.theme_name = name;
    // Trays that do not look in the user's data folder (a sandboxed one) are
    // told where the theme is.
    icon.theme_path = themes.string();
  }
  return icon;
}

// The token a tray hands over before it activates the item: the window's next
// focus request carries it, so the desktop lets the window take the focus.
void use_activation_token(const std::string& token) {
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // An XDG activation token, handed to the compositor with the request.
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  } else if (GDK_IS_X11_DISPLAY(display)) {
    // A start-up id: its "_TIME<n>" is the time of the click, which the
    // window's focus request then carries instead of none.
    gdk_x11_display_set_startup_notification_id(display, token.c_str());
  }
}

}  // namespace

TrayIcon::TrayIcon(platform::TrayIconSettings settings, GdkPixbuf* image, Hooks hooks)
    : settings_(std::move(settings)),
      image_(GDK_PIXBUF(g_object_ref(image))),
      hooks_(std::move(hooks)),
      x11_(GDK_IS_X11_DISPLAY(gdk_display_get_default())) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(platform::TrayIconSettings settings,
                                                  GdkPixbuf* image, Hooks hooks) {
  if (!image) return Error{"the build carries no default window icon for the tray"};
  auto pixmap = pixmap_of(image);
  if (!pixmap) return Error{pixmap.error()};
  std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(settings), image, std::move(hooks)));
  tray->item_ = std::make_unique<tray::StatusNotifierItem>(
      tray->settings_, std::string(config::kProductName),
      with_theme(every_size(std::move(*pixmap))),
      tray::StatusNotifierItem::Handlers{
          .on_change = [self = tray.get()] { self->choose(); },
          .on_activation_token = use_activation_token,
          .on_context_menu = [self = tray.get()](int x, int y) { self->show_menu_at(x, y); },
      });
  return tray;
}

TrayIcon::~TrayIcon() {
  item_.reset();
  xembed_.reset();
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  g_object_unref(image_);
}

void TrayIcon::choose() {
  switch (item_->presence()) {
    case tray::StatusNotifierItem::Presence::kShown:
      xembed_.reset();
      break;
    case tray::StatusNotifierItem::Presence::kAbsent:
      if (x11_ && !xembed_) {
        auto icon = XEmbedIcon::build(settings_, image_);
        if (icon) {
          xembed_ = std::move(*icon);
        } else {
          log::error("tray", icon.error());
        }
      }
      break;
    case tray::StatusNotifierItem::Presence::kPending:
      // Whichever icon shows keeps showing until the desktop's tray answers.
      break;
  }
  if (hooks_.on_presence) hooks_.on_presence();
}

void TrayIcon::show_menu_at(int x, int y) {
  if (!menu_) menu_ = make_tray_menu(settings_.menu, &settings_.on_menu);
  if (x11_) {
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_get_default_root_window(), &at,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return;
  }
  GtkWindow* window = hooks_.shown_window ? hooks_.shown_window() : nullptr;
  if (!window) {
    // Nothing of the Launcher's is on the screen for the menu to open over:
    // the window comes first, as a double click on the icon brings it.
    if (settings_.on_event) settings_.on_event({platform::TrayEvent::Kind::kDoubleClick});
    window = hooks_.shown_window ? hooks_.shown_window() : nullptr;
    if (!window) return;
  }
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkRectangle top{0, 0, gdk_window_get_width(surface), 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), surface, &top, GDK_GRAVITY_NORTH, GDK_GRAVITY_NORTH,
                         nullptr);
}

// Having an XEmbed icon is not enough: it counts only once a tray host has embedded it.
bool TrayIcon::shown() const {
  return item_->presence() == tray::StatusNotifierItem::Presence::kShown ||
         (xembed_ && xembed_->embedded());
}

bool TrayIcon::pending() const {
  return item_->presence() == tray::StatusNotifierItem::Presence::kPending &&
         !(xembed_ && xembed_->embedded());
}

}  // namespace tidewick::gtk
