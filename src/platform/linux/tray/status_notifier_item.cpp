#include "platform/linux/tray/status_notifier_item.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "common/log.h"
#include "platform/linux/tray/dbus_object.h"

namespace tidewick::tray {

// The interface's description (generated at build time from org.kde.StatusNotifierItem.xml).
std::string_view status_notifier_item_interface_xml();

namespace {

// Also sent to the watcher as the item's address when the bus name could not be had.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

bool cancelled(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The element type has to be spelled out, since an empty array has no child to take it from.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// What an answer from the watcher needs to find its item, if the item still
// listens for it.
struct StatusNotifierItem::Reply {
  // Not an owning pointer: it may dangle once the call was cancelled, so handlers test for
  // cancellation before they follow it.
  StatusNotifierItem* item;
  // The item's generation_ when the call was sent; a different value on arrival means the answer
  // belongs to an earlier registration.
  unsigned generation;
};

StatusNotifierItem::StatusNotifierItem(platform::TrayIconSettings settings, std::string name,
                                       Icon icon, Handlers handlers)
    : settings_(std::move(settings)),
      name_(std::move(name)),
      icon_(std::move(icon)),
      handlers_(std::move(handlers)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      cancellable_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Has to come first: calls still under way then end as cancelled, and their handlers return
  // without touching this object.
  g_cancellable_cancel(cancellable_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (bus_) {
    if (signal_id_) g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
    if (item_registration_) g_dbus_connection_unregister_object(bus_, item_registration_);
    // Reset by hand so that the menu leaves the bus before the flush, not after it with the other
    // members.
    menu_.reset();
    // Answers already given (a pick of "종료" among them) and the release of
    // the name go out before the process ends.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_object_unref(cancellable_);
}

StatusNotifierItem::Presence StatusNotifierItem::presence() const {
  // The tests follow the order of the chain, and the first undecided or failed step settles the
  // result. An unset watcher_ means not yet known, an empty one means there is none. With a
  // watcher present and registration done but host_ unset, the answer is still kPending.
  if (failed_) return Presence::kAbsent;
  if (!watcher_) return Presence::kPending;
  if (watcher_->empty()) return Presence::kAbsent;
  switch (registration_) {
    case Registration::kNone:
    case Registration::kAsked:
      return Presence::kPending;
    case Registration::kRefused:
      return Presence::kAbsent;
    case Registration::kDone:
      break;
  }
  if (!host_) return Presence::kPending;
  return *host_ ? Presence::kShown : Presence::kAbsent;
}

void StatusNotifierItem::changed() {
  const Presence now = presence();
  if (now == reported_) return;
  reported_ = now;
  if (handlers_.on_change) handlers_.on_change();
}

void StatusNotifierItem::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (!bus) {
    log::error("tray", std::string("the tray icon has no session bus: ") + error->message);
    g_error_free(error);
    item->failed_ = true;
    item->changed();
    return;
  }
  item->publish(bus);
}

void StatusNotifierItem::publish(GDBusConnection* bus) {
  bus_ = bus;
  auto menu = DbusMenu::publish(bus_, kMenuPath, settings_.menu, settings_.on_menu);
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  auto registration =
      menu ? export_object(bus_, kItemPath, status_notifier_item_interface_xml(), vtable, this)
           : Result<guint>(Error{menu.error()});
  if (!registration) {
    log::error("tray", registration.error());
    failed_ = true;
    changed();
    return;
  }
  menu_ = std::move(*menu);
  item_registration_ = *registration;

  signal_id_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kWatcherInterface, nullptr,
                                                  kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_watcher_signal, this, nullptr);
  name_id_ =
      g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   on_name_acquired, on_name_lost, this, nullptr);
  watch_id_ =
      g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->name_settled_ = true;
  item->name_owned_ = true;
  // The name and the watcher may turn up in either order; whichever comes second gets past the
  // checks in register_item.
  item->register_item();
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const bool had_it = item->name_owned_;
  item->name_settled_ = true;
  item->name_owned_ = false;
  // Without the name the item registers by its object path, which the
  // watcher pairs with this connection's unique name.
  if (had_it) {
    // A registration made under the lost name no longer leads here, so it is made anew. If the
    // name was never held, there is nothing to undo and the first registration can go ahead.
    item->reset_registration();
  } else {
    item->register_item();
  }
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                             gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // The owner's unique name, such as ":1.42", identifies this run of the watcher. A restarted
  // watcher has another one and knows nothing of the item, hence the reset.
  item->watcher_ = owner;
  item->reset_registration();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Empty, not unset: the absence is now certain, so presence() turns from kPending to kAbsent.
  item->watcher_ = std::string();
  item->reset_registration();
}

void StatusNotifierItem::reset_registration() {
  // Makes answers still on their way stale: one sent under generation 3 is dropped once this reads
  // 4. The host answer is cleared too, as it came from the earlier registration.
  ++generation_;
  registration_ = Registration::kNone;
  host_.reset();
  register_item();
  changed();
}

void StatusNotifierItem::register_item() {
  // May be called at any time and does nothing until both the watcher and the outcome for the name
  // are known. Only kNone passes, so a registration that is pending, done or refused is not
  // repeated without a reset.
  if (!watcher_ || watcher_->empty() || !name_settled_ || registration_ != Registration::kNone) {
    return;
  }
  // Set before the call goes out, so another trigger during the wait does not send a second
  // request.
  registration_ = Registration::kAsked;
  const char* service = name_owned_ ? bus_name_.c_str() : kItemPath;
  // Addressed to the watcher's unique name, so the request cannot end up with a successor. The
  // Reply belongs to the callback, which also runs when the call fails or is cancelled.
  g_dbus_connection_call(bus_, watcher_->c_str(), kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_registered,
                         new Reply{this, generation_});
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer) g_variant_unref(answer);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  StatusNotifierItem* item = reply->item;
  if (reply->generation != item->generation_) {
    g_clear_error(&error);
    return;
  }
  if (error) {
    log::error("tray", std::string("the desktop's tray refused the tray icon: ") + error->message);
    g_error_free(error);
    item->registration_ = Registration::kRefused;
    item->changed();
    return;
  }
  item->registration_ = Registration::kDone;
  item->ask_for_host();
}

// Whether a tray shows the watcher's items: the watcher alone shows nothing.
void StatusNotifierItem::ask_for_host() {
  // Runs after registration and again on each host signal. The generation stays the same, and
  // host_ keeps its former value until the new answer arrives, so a shown icon does not fall back
  // to kPending in between.
  g_dbus_connection_call(bus_, watcher_->c_str(), kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         on_host_answer, new Reply{this, generation_});
}

void StatusNotifierItem::on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  StatusNotifierItem* item = reply->item;
  if (reply->generation == item->generation_) {
    // A watcher that took the item in but cannot say whether a tray shows
    // it belongs to a desktop that does.
    bool host = true;
    if (answer) {
      GVariant* value = nullptr;
      g_variant_get(answer, "(v)", &value);
      // A value of another type is treated like a failed call and leaves `host` true.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
      g_variant_unref(value);
    }
    item->host_ = host;
    item->changed();
  }
  if (answer) g_variant_unref(answer);
  g_clear_error(&error);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                           const gchar*, const gchar* signal, GVariant*,
                                           gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Before registration is done a signal can be ignored, because on_registered asks for the host
  // anyway.
  if (!item->watcher_ || *item->watcher_ != sender || item->registration_ != Registration::kDone) {
    return;
  }
  if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0 ||
      std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
    // The signal only prompts a new question: when one host leaves, another may remain, so the
    // watcher's own property decides.
    item->ask_for_host();
  }
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  using Kind = platform::TrayEvent::Kind;
  std::optional<Kind> event;
  std::optional<std::string> token;
  std::optional<std::pair<gint32, gint32>> menu_at;
  // The tray's primary activation is what a double click is elsewhere. Most
  // trays open the menu themselves from the Menu property; some ask the item
  // to show it (ContextMenu, at the pointer's place on the screen).
  if (std::strcmp(method, "Activate") == 0) {
    event = Kind::kDoubleClick;
  } else if (std::strcmp(method, "SecondaryActivate") == 0) {
    event = Kind::kClick;
  } else if (std::strcmp(method, "ProvideXdgActivationToken") == 0) {
    const char* given = nullptr;
    g_variant_get(parameters, "(&s)", &given);
    token = given;
  } else if (std::strcmp(method, "ContextMenu") == 0) {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    menu_at.emplace(x, y);
  } else if (std::strcmp(method, "Scroll") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (event && item->settings_.on_event) item->settings_.on_event({*event});
  if (token && item->handlers_.on_activation_token) item->handlers_.on_activation_token(*token);
  if (menu_at && item->handlers_.on_context_menu) {
    item->handlers_.on_context_menu(menu_at->first, menu_at->second);
  }
}

// Every size: the tray picks the one that suits its panel's size and scale.
GVariant* StatusNotifierItem::icon_variant() const {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& pixmap : icon_.pixmaps) {
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                 pixmap.argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&pixmaps, "(ii@ay)", pixmap.width, pixmap.height, pixels);
  }
  return g_variant_builder_end(&pixmaps);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* property, GError** error,
                                              gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const auto is = [property](const char* name) { return std::strcmp(property, name) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  // Trays keep the item's settings under its Id (whether it shows, where):
  // the application's name, the same at every start.
  if (is("Id")) return g_variant_new_string(item->name_.c_str());
  if (is("Title")) return g_variant_new_string(item->name_.c_str());
  if (is("Status")) return g_variant_new_string("Active");
  if (is("WindowId")) return g_variant_new_int32(0);
  if (is("Menu")) return g_variant_new_object_path(kMenuPath);
  if (is("ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (is("IconPixmap")) return item->icon_variant();
  if (is("ToolTip")) {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item->settings_.tooltip.c_str(), "");
  }
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return no_pixmaps();
  if (is("IconName")) return g_variant_new_string(item->icon_.theme_name.c_str());
  if (is("IconThemePath")) return g_variant_new_string(item->icon_.theme_path.c_str());
  if (is("OverlayIconName") || is("AttentionIconName") || is("AttentionMovieName")) {
    return g_variant_new_string("");
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace tidewick::tray
