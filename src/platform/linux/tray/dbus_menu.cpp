/*
 * Serves a fixed list of menu items over D-Bus as a com.canonical.dbusmenu object: a root whose
 * direct children are the items, numbered by position. publish() exports the object and hands
 * GDBus its address, so it has to stay alive and in place until the destructor unregisters it.
 * Layout and property replies are built afresh from items_ for each call. Click events travel the
 * other way: the entry number is turned back into an item's id, which goes to on_pick_ once the
 * caller has its answer.
 */
#include "platform/linux/tray/dbus_menu.h"

#include <cstring>

#include "platform/linux/tray/dbus_object.h"

namespace tidewick::tray {

// The interface's description (generated at build time from com.canonical.dbusmenu.xml).
std::string_view dbus_menu_interface_xml();

namespace {

// The menu never changes: one layout revision.
constexpr guint32 kRevision = 1;
// The dbusmenu protocol reserves this id for the root, so a host can ask for the whole menu
// without knowing any item.
constexpr int kRoot = 0;

// Whether `names` (a D-Bus string array) asks for `name`: an empty one asks
// for every property.
bool asks_for(GVariant* names, const char* name) {
  // Null counts as empty: GetProperty passes it to get the full set.
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  const char* each = nullptr;
  g_variant_iter_init(&iter, names);
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (std::strcmp(each, name) == 0) return true;
  }
  return false;
}

// Takes over a floating `value`. Sinking it first means the final unref frees it when the filter
// leaves it out; when it is added, the builder holds a reference of its own.
void add_property(GVariantBuilder* builder, GVariant* names, const char* name, GVariant* value) {
  g_variant_ref_sink(value);
  if (asks_for(names, name)) g_variant_builder_add(builder, "{sv}", name, value);
  g_variant_unref(value);
}

}  // namespace

// Doubles each underscore, because dbusmenu reads a single one as the mark of an access key: "a_b"
// becomes "a__b" and shows as "a_b". Going byte by byte cannot split a UTF-8 character, since '_'
// never occurs inside a longer sequence.
std::string menu_label(std::string_view text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

DbusMenu::DbusMenu(GDBusConnection* bus, std::vector<platform::MenuItem> items, OnPick on_pick)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      items_(std::move(items)),
      on_pick_(std::move(on_pick)) {}

Result<std::unique_ptr<DbusMenu>> DbusMenu::publish(GDBusConnection* bus, const char* path,
                                                    std::vector<platform::MenuItem> items,
                                                    OnPick on_pick) {
  std::unique_ptr<DbusMenu> menu(new DbusMenu(bus, std::move(items), std::move(on_pick)));
  // The null entry is the property setter: the properties can only be read.
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  auto registration = export_object(bus, path, dbus_menu_interface_xml(), vtable, menu.get());
  if (!registration) return Error{registration.error()};
  menu->registration_ = *registration;
  return menu;
}

// The connection reference taken in the constructor is dropped last, as unregistering still needs
// it.
DbusMenu::~DbusMenu() {
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

// Entry 0 is the root; entry i is the item at index i - 1.
bool DbusMenu::known(int entry) const {
  // With three items, 0 to 3 are known. The lower bound is tested first, so the cast never sees a
  // negative entry.
  return entry >= kRoot && static_cast<std::size_t>(entry) <= items_.size();
}

// `entry` must be known: items_ is indexed without a check. The result is a floating variant,
// which the caller has to sink or pass into another variant.
GVariant* DbusMenu::properties(int entry, GVariant* names) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (entry == kRoot) {
    add_property(&builder, names, "children-display", g_variant_new_string("submenu"));
  } else {
    const auto& item = items_[static_cast<std::size_t>(entry - 1)];
    add_property(&builder, names, "type", g_variant_new_string("standard"));
    add_property(&builder, names, "label", g_variant_new_string(menu_label(item.text).c_str()));
    add_property(&builder, names, "enabled", g_variant_new_boolean(TRUE));
    add_property(&builder, names, "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&builder);
}

// `depth` levels of children below `entry`; -1: all of them.
GVariant* DbusMenu::layout(int entry, int depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children, so the recursion ends one level down whatever the depth. Depth 0
  // gives the root alone and 1 gives the items too; -1 counts on to -2 and never reaches the 0
  // that stops it.
  if (entry == kRoot && depth != 0) {
    for (std::size_t i = 1; i <= items_.size(); ++i) {
      g_variant_builder_add(&children, "v", layout(static_cast<int>(i), depth - 1, names));
    }
  }
  // "@a{sv}" takes the finished properties as they are, while "av" consumes the builder, which
  // therefore needs no clearing.
  return g_variant_new("(i@a{sv}av)", entry, properties(entry, names), &children);
}

// Null for the root, an unknown entry or an event other than "clicked"; callers still accept such
// other events and simply do nothing. The pointer leads into items_.
const platform::MenuItem* DbusMenu::picked(int entry, const char* event) const {
  if (entry == kRoot || !known(entry) || std::strcmp(event, "clicked") != 0) return nullptr;
  return &items_[static_cast<std::size_t>(entry - 1)];
}

void DbusMenu::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self) {
  // Each path through the branches must answer the invocation exactly once, because answering
  // gives it up.
  auto* menu = static_cast<DbusMenu*>(self);
  const auto unknown = [invocation](int entry) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", entry);
  };

  if (std::strcmp(method, "GetLayout") == 0) {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    if (menu->known(parent)) {
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(u@(ia{sv}av))", kRevision, menu->layout(parent, depth, names)));
    } else {
      unknown(parent);
    }
    g_variant_unref(names);
  } else if (std::strcmp(method, "GetGroupProperties") == 0) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    gsize count = 0;
    // 4 is the size of one gint32 in bytes. `wanted` points into the data of `ids`, which is why
    // `ids` is released only after the loop.
    const auto* wanted = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
    // No ids: every entry.
    const std::size_t entries = count ? count : menu->items_.size() + 1;
    // With three items and no ids, this runs over 0 to 3, root included. Requested ids that name
    // no entry are left out of the reply without an error.
    for (std::size_t i = 0; i < entries; ++i) {
      const int entry = count ? wanted[i] : static_cast<int>(i);
      if (menu->known(entry)) {
        g_variant_builder_add(&found, "(i@a{sv})", entry, menu->properties(entry, names));
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (std::strcmp(method, "GetProperty") == 0) {
    gint32 entry = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &entry, &name);
    GVariant* value = nullptr;
    if (menu->known(entry)) {
      // The result is floating, so it is sunk to be released here; the value looked up keeps its
      // own reference.
      GVariant* all = g_variant_ref_sink(menu->properties(entry, nullptr));
      value = g_variant_lookup_value(all, name, nullptr);
      g_variant_unref(all);
    }
    if (value) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else {
      // Answers both an unknown entry and a known one without that property.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu item %d has no property %s", entry, name);
    }
  } else if (std::strcmp(method, "Event") == 0) {
    gint32 entry = 0;
    const char* event = nullptr;
    // The nulls skip the event's data and timestamp, and "&s" borrows the text from `parameters`.
    g_variant_get(parameters, "(i&svu)", &entry, &event, nullptr, nullptr);
    if (!menu->known(entry)) {
      unknown(entry);
      return;
    }
    const platform::MenuItem* item = menu->picked(entry, event);
    // A copy, so the callback's argument does not point into items_.
    const std::string id = item ? item->id : std::string();
    // The answer goes first: a pick may end the Launcher.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (item && menu->on_pick_) menu->on_pick_(id);
  } else if (std::strcmp(method, "EventGroup") == 0) {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Picks are gathered first and run after the answer, for the same reason as in Event.
    std::vector<std::string> picks;
    std::size_t count = 0;
    std::size_t failed = 0;
    gint32 entry = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &entry, &event, nullptr, nullptr)) {
      ++count;
      if (!menu->known(entry)) {
        ++failed;
        g_variant_builder_add(&errors, "i", entry);
      } else if (const platform::MenuItem* item = menu->picked(entry, event)) {
        picks.push_back(item->id);
      }
    }
    g_variant_iter_free(events);
    // The call fails only if every event names an unknown entry. With three items, events for 2
    // and 9 return 9 as an error and still handle 2; an event for 9 alone fails the call. An empty
    // group succeeds.
    if (count > 0 && failed == count) {
      // No reply consumes the builder on this path, so it is cleared by hand.
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "none of the menu items exists");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    // Runs in the order the events came; an item clicked twice in the group is reported twice.
    for (const auto& id : picks) {
      if (menu->on_pick_) menu->on_pick_(id);
    }
  } else if (std::strcmp(method, "AboutToShow") == 0) {
    // The menu never changes: nothing needs updating before it shows.
    gint32 entry = 0;
    g_variant_get(parameters, "(i)", &entry);
    if (menu->known(entry)) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {
      unknown(entry);
    }
  } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
    // No entry needs an update; the ids that name no entry come back as errors.
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gsize count = 0;
    const auto* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
    for (gsize i = 0; i < count; ++i) {
      if (!menu->known(asked[i])) g_variant_builder_add(&errors, "i", asked[i]);
    }
    // Not before the loop ends, as `asked` points into this array.
    g_variant_unref(ids);
    // The first array lists entries that need an update and is always empty; the second holds the
    // unknown ids.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@aiai)", g_variant_new("ai", nullptr), &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// The values are the same for any menu, so the object pointer is ignored.
GVariant* DbusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError** error, gpointer) {
  if (std::strcmp(property, "Version") == 0) return g_variant_new_uint32(3);
  if (std::strcmp(property, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("normal");
  if (std::strcmp(property, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  // GDBus expects the error to be set whenever null is returned.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace tidewick::tray
