// The tray icon and its menu, wherever the desktop shows one: on the
// desktop's StatusNotifierItem tray when one is on the session bus, else, on
// X11, in the XEmbed tray. It follows the desktop as its tray comes and goes.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "common/result.h"
#include "platform/window_shell.h"

namespace tidewick::tray {
class StatusNotifierItem;
}

namespace tidewick::gtk {

class XEmbedIcon;

class TrayIcon {
 public:
  // Shows `image` with the given name, tooltip, menu and handlers. Fails when
  // there is no image to show.
  static Result<std::unique_ptr<TrayIcon>> build(platform::TrayIconSettings settings,
                                                 GdkPixbuf* image);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether a tray shows the icon now.
  bool shown() const;

 private:
  TrayIcon(platform::TrayIconSettings settings, GdkPixbuf* image);
  // Follows the StatusNotifierItem tray: the XEmbed icon stands in while
  // there is none.
  void choose();

  platform::TrayIconSettings settings_;
  GdkPixbuf* image_;
  bool x11_;
  std::unique_ptr<tray::StatusNotifierItem> item_;
  std::unique_ptr<XEmbedIcon> xembed_;
};

}  // namespace tidewick::gtk
