#include "platform/linux/gtk/xembed_icon.h"

#include "platform/linux/gtk/tray_menu.h"

// GtkStatusIcon is deprecated in GTK 3, but it is the XEmbed tray that X11
// desktops host; its warnings are silenced here only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tidewick::gtk {

Result<std::unique_ptr<XEmbedIcon>> XEmbedIcon::build(platform::TrayIconSettings settings,
                                                      GdkPixbuf* image) {
  if (!image) return Error{"the build carries no default window icon for the tray"};
  std::unique_ptr<XEmbedIcon> tray(new XEmbedIcon(std::move(settings)));

  tray->menu_ = make_tray_menu(tray->settings_.menu, &tray->settings_.on_menu);

  tray->icon_ = gtk_status_icon_new_from_pixbuf(image);
  if (!tray->icon_) return Error{"the tray icon cannot be created"};
  gtk_status_icon_set_name(tray->icon_, tray->settings_.id.c_str());
  gtk_status_icon_set_tooltip_text(tray->icon_, tray->settings_.tooltip.c_str());
  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(on_button_press), tray.get());
  g_signal_connect(tray->icon_, "popup-menu", G_CALLBACK(on_popup_menu), tray.get());
  gtk_status_icon_set_visible(tray->icon_, TRUE);
  return tray;
}

XEmbedIcon::~XEmbedIcon() {
  if (icon_) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

bool XEmbedIcon::embedded() const { return icon_ && gtk_status_icon_is_embedded(icon_); }

gboolean XEmbedIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<XEmbedIcon*>(self);
  // A double click arrives as two single presses and then a double press;
  // each is reported once, and only the double press is handled here. A
  // single right press goes on to open the menu.
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
    const bool twice = event->type == GDK_2BUTTON_PRESS;
    if (tray->settings_.on_event) {
      tray->settings_.on_event(
          {twice ? platform::TrayEvent::Kind::kDoubleClick : platform::TrayEvent::Kind::kClick});
    }
    return twice;
  }
  return FALSE;
}

void XEmbedIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self) {
  static_cast<XEmbedIcon*>(self)->popup_menu();
}

void XEmbedIcon::popup_menu() {
  GdkEvent* trigger = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
  if (trigger) gdk_event_free(trigger);
}

}  // namespace tidewick::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
