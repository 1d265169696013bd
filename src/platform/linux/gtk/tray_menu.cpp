/*
 * Builds one labelled entry per menu item and ties its activation to a small heap record holding
 * the item's id and a pointer to the caller's callback.
 */
#include "platform/linux/gtk/tray_menu.h"

#include <string>

namespace tidewick::gtk {
namespace {

struct ItemPick {
  const std::function<void(std::string_view)>* on_pick;
  std::string id;
};

}  // namespace

GtkWidget* make_tray_menu(const std::vector<platform::MenuItem>& items,
                          const std::function<void(std::string_view item_id)>* on_pick) {
  GtkWidget* menu = gtk_menu_new();
  // Turns GTK's floating reference into the one the caller must drop.
  g_object_ref_sink(menu);
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* pick = static_cast<ItemPick*>(data);
          // The callback is read at pick time; an empty one makes the pick do nothing.
          if (*pick->on_pick) (*pick->on_pick)(pick->id);
        }),
        new ItemPick{on_pick, item.id},
        [](gpointer data, GClosure*) { delete static_cast<ItemPick*>(data); }, GConnectFlags());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
  }
  return menu;
}

}  // namespace tidewick::gtk
