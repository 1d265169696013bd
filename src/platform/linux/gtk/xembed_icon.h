// The tray icon as older X11 desktops show it (an XEmbed status icon), and
// its menu.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "common/result.h"
#include "ports/windowing.h"

namespace tidewick::gtk {

class XEmbedIcon {
 public:
  // Shows `image` in the X11 tray with the given name, tooltip, menu (on a
  // right click) and handlers.
  static Result<std::unique_ptr<XEmbedIcon>> build(platform::TrayIconSettings settings,
                                                   GdkPixbuf* image);
  ~XEmbedIcon();  // removes the icon
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  // Whether a tray host has taken the icon in.
  bool embedded() const;

 private:
  explicit XEmbedIcon(platform::TrayIconSettings settings) : settings_(std::move(settings)) {}
  static gboolean on_button_press(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  void popup_menu();

  platform::TrayIconSettings settings_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace tidewick::gtk
