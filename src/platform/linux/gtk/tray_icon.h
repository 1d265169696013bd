// The tray icon and its menu, wherever the desktop shows one: on the
// desktop's StatusNotifierItem tray when one is on the session bus, else, on
// X11, in the XEmbed tray. It follows the desktop as its tray comes and goes.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "common/result.h"
#include "ports/windowing.h"

namespace tidewick::tray {
class StatusNotifierItem;
}

namespace tidewick::gtk {

class XEmbedIcon;

class TrayIcon {
 public:
  struct Hooks {
    // Whether a tray shows the icon may have changed (see shown(), pending()).
    std::function<void()> on_presence;
    // The window "main" when it is on the screen, else nullptr: on Wayland the
    // only place the item's own menu can open over.
    std::function<GtkWindow*()> shown_window;
  };

  // Shows `image` with the given name, tooltip, menu and handlers. Fails when
  // there is no image to show.
  static Result<std::unique_ptr<TrayIcon>> build(platform::TrayIconSettings settings,
                                                 GdkPixbuf* image, Hooks hooks);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether a tray shows the icon now.
  bool shown() const;
  // Whether that is not known yet: the desktop's tray has not answered, and
  // no XEmbed tray shows the icon meanwhile.
  bool pending() const;

 private:
  TrayIcon(platform::TrayIconSettings settings, GdkPixbuf* image, Hooks hooks);
  // Follows the StatusNotifierItem tray: the XEmbed icon stands in while
  // there is none.
  void choose();
  // The menu, where the tray asked the item to show it: at (x, y) on an X11
  // screen; over the window on Wayland, where a program cannot place
  // anything on the screen itself.
  void show_menu_at(int x, int y);

  platform::TrayIconSettings settings_;
  GdkPixbuf* image_;
  Hooks hooks_;
  bool x11_;
  GtkWidget* menu_ = nullptr;
  std::unique_ptr<tray::StatusNotifierItem> item_;
  std::unique_ptr<XEmbedIcon> xembed_;
};

}  // namespace tidewick::gtk
