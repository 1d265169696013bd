// The tray's menu as a GTK menu: what the XEmbed icon opens on a right click,
// and what the StatusNotifierItem shows where a tray asks the item to show
// its own menu.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>
#include <vector>

#include "ports/windowing.h"

namespace tidewick::gtk {

// A new menu (the caller owns its one reference) with `items` in order; a pick
// calls `*on_pick` with the item's id. `on_pick` must outlive the menu.
GtkWidget* make_tray_menu(const std::vector<platform::MenuItem>& items,
                          const std::function<void(std::string_view item_id)>* on_pick);

}  // namespace tidewick::gtk
