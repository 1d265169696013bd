// The tray icon as today's Linux desktops show it: a StatusNotifierItem on
// the session bus, with its menu, under a name of this process's own. It is
// registered with the desktop's tray (org.kde.StatusNotifierWatcher) whenever
// one is on the bus, and again after that tray restarts or another takes its
// place.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray/dbus_menu.h"
#include "platform/linux/tray/icon_pixmap.h"
#include "ports/windowing.h"

namespace tidewick::tray {

class StatusNotifierItem {
 public:
  // Whether the desktop shows the item: kPending while the bus, the
  // desktop's tray or its answer are still awaited.
  enum class Presence { kPending, kShown, kAbsent };

  // How the tray may draw the item: the icon in each size the release has,
  // and, where it is installed in an icon theme, its name there.
  struct Icon {
    std::vector<IconPixmap> pixmaps;
    std::string theme_name;  // IconName; empty: none
    std::string theme_path;  // IconThemePath: where that theme lies; may be empty
  };

  struct Handlers {
    // presence() changed.
    std::function<void()> on_change;
    // The token a tray hands over before an activation (an XDG activation
    // token on Wayland, a start-up id on X11), for the window's focus request.
    std::function<void(const std::string& token)> on_activation_token;
    // The tray asks the item to show its own menu at (x, y) on the screen.
    std::function<void(int x, int y)> on_context_menu;
  };

  // Starts connecting at once. `name` is the application's name: the item's
  // Id, by which trays keep its settings, and its Title. The menu handler,
  // the events (activation: a double click; secondary activation: a click)
  // and `handlers` run on the thread that runs the default main context.
  StatusNotifierItem(platform::TrayIconSettings settings, std::string name, Icon icon,
                     Handlers handlers);
  ~StatusNotifierItem();  // takes the item off the bus
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  Presence presence() const;

 private:
  enum class Registration { kNone, kAsked, kRefused, kDone };
  struct Reply;

  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  void publish(GDBusConnection* bus);
  static void on_name_acquired(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                                  gpointer self);
  static void on_watcher_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* signal, GVariant* parameters,
                                gpointer self);
  // Starts over with whatever tray owns the watcher's name now.
  void reset_registration();
  void register_item();
  static void on_registered(GObject* source, GAsyncResult* result, gpointer reply);
  void ask_for_host();
  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer reply);
  void changed();

  static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  GVariant* icon_variant() const;

  platform::TrayIconSettings settings_;
  std::string name_;
  Icon icon_;
  Handlers handlers_;
  std::string bus_name_;

  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  bool failed_ = false;  // no bus, or the item could not be put on it
  guint item_registration_ = 0;
  std::unique_ptr<DbusMenu> menu_;
  guint name_id_ = 0;
  bool name_settled_ = false;
  bool name_owned_ = false;
  guint watch_id_ = 0;
  guint signal_id_ = 0;
  // The watcher's unique name; empty: none on the bus; unset: not known yet.
  std::optional<std::string> watcher_;
  Registration registration_ = Registration::kNone;
  // Whether the watcher has a tray showing its items; unset: not known yet.
  std::optional<bool> host_;
  // Counts the watchers seen, so that an answer from one that has gone is
  // not taken for the current one's.
  unsigned generation_ = 0;
  Presence reported_ = Presence::kPending;
};

}  // namespace tidewick::tray
