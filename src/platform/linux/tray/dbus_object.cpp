/*
 * Parses the interface description, registers its first interface and turns a GLib error from
 * either step into an Error with readable text.
 */
#include "platform/linux/tray/dbus_object.h"

#include <string>

namespace tidewick::tray {

Result<guint> export_object(GDBusConnection* bus, const char* path, std::string_view introspection,
                            const GDBusInterfaceVTable& vtable, gpointer self) {
  GError* error = nullptr;
  // The copy supplies the terminating zero that a string_view need not have.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(std::string(introspection).c_str(), &error);
  if (!node) {
    std::string reason = error->message;
    g_error_free(error);
    return Error{"the tray's D-Bus interface cannot be read: " + reason};
  }
  const guint id = node->interfaces && node->interfaces[0]
                       ? g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable,
                                                           self, nullptr, &error)
                       : 0;
  g_dbus_node_info_unref(node);
  // Registration ids are never 0, so 0 covers both a refused registration and a description
  // without an interface; in the latter case `error` is still null.
  if (id == 0) {
    std::string reason = error ? error->message : "no interface";
    g_clear_error(&error);
    return Error{std::string("the tray's object ") + path + " cannot be put on the bus: " + reason};
  }
  return id;
}

}  // namespace tidewick::tray
