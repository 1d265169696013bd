// The tray item's menu on the session bus (com.canonical.dbusmenu), which the
// desktop's tray shows and reports picks from: a root holding the items in
// order, each a plain enabled entry.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ports/windowing.h"

namespace tidewick::tray {

class DbusMenu {
 public:
  using OnPick = std::function<void(std::string_view item_id)>;

  // Puts the menu at `path` on `bus`; `on_pick` gets the id of each item
  // picked, on the thread that runs the default main context.
  static Result<std::unique_ptr<DbusMenu>> publish(GDBusConnection* bus, const char* path,
                                                   std::vector<platform::MenuItem> items,
                                                   OnPick on_pick);
  ~DbusMenu();  // takes the menu off the bus
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

 private:
  DbusMenu(GDBusConnection* bus, std::vector<platform::MenuItem> items, OnPick on_pick);
  static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  bool known(int entry) const;
  GVariant* properties(int entry, GVariant* names) const;
  GVariant* layout(int entry, int depth, GVariant* names) const;
  // The menu item an event names, if it is a pick ("clicked") of one.
  const platform::MenuItem* picked(int entry, const char* event) const;

  GDBusConnection* bus_;
  guint registration_ = 0;
  std::vector<platform::MenuItem> items_;
  OnPick on_pick_;
};

// `text` as a menu label: underscores stand for themselves, never for an
// access key.
std::string menu_label(std::string_view text);

}  // namespace tidewick::tray
