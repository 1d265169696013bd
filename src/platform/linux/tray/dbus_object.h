// Puts one object with one interface on a D-Bus connection.
#pragma once

#include <gio/gio.h>

#include <string_view>

#include "common/result.h"

namespace tidewick::tray {

// Registers an object at `path` on `bus` with the interface that
// `introspection` (D-Bus introspection XML with one interface) describes;
// `vtable` serves it with `self`. Returns the registration's id, for
// g_dbus_connection_unregister_object.
Result<guint> export_object(GDBusConnection* bus, const char* path, std::string_view introspection,
                            const GDBusInterfaceVTable& vtable, gpointer self);

}  // namespace tidewick::tray
