// Notifications through the desktop's notification server (the
// org.freedesktop.Notifications interface on the session bus).
#include <gio/gio.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "weft/services.h"

namespace weft {

namespace detail {

// A shown notification is known by its server's unique bus name and the id the
// server gave it: a restarted server counts ids anew.
using ShownKey = std::pair<std::string, std::uint32_t>;

struct NotificationState {
  ~NotificationState() {
    for (const guint subscription : subscriptions) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (connection) g_object_unref(connection);
  }

  std::mutex mutex;
  bool identity_given = false;
  std::string app_name;
  std::string application_id;
  GDBusConnection* connection = nullptr;  // the session bus, once reached
  std::vector<guint> subscriptions;
  std::map<ShownKey, NotificationPayload> shown;
  std::vector<std::function<void(const NotificationAction&)>> listeners;
};

}  // namespace detail

namespace {

using detail::NotificationState;

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";
constexpr const char* default_action = "default";
constexpr const char* default_action_label = "Open";
constexpr const char* tap_action = "tap";

std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

std::string random_identifier() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // No kernel source of randomness: GLib's generator, seeded from the system, must do.
      for (; filled < sizeof bytes; ++filled) bytes[filled] = static_cast<unsigned char>(g_random_int_range(0, 256));
    }
  }
  char text[sizeof bytes * 2 + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

Result<GDBusConnection*> session_bus(NotificationState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.connection) {
    GError* error = nullptr;
    state.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state.connection) return Error{"cannot reach the session bus: " + take_message(error)};
  }
  return state.connection;
}

Result<GVariant*> ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return Error{std::string("the session bus did not answer ") + method + ": " + take_message(error)};
  return reply;
}

// Whether a server runs or the bus would start one: asked of the bus itself,
// which answers at once, never of a server that might hang.
Result<void> require_server(GDBusConnection* bus) {
  auto owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", server_name), "(b)");
  if (!owned) return owned.error();
  gboolean has_owner = FALSE;
  g_variant_get(owned.value(), "(b)", &has_owner);
  g_variant_unref(owned.value());
  if (has_owner) return success();

  auto activatable = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!activatable) return activatable.error();
  GVariantIter* names = nullptr;
  g_variant_get(activatable.value(), "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = std::strcmp(name, server_name) == 0;
  g_variant_iter_free(names);
  g_variant_unref(activatable.value());
  if (found) return success();
  return Error{"no notification server on the session bus"};
}

void call_listeners(NotificationState& state, const NotificationAction& action) {
  std::vector<std::function<void(const NotificationAction&)>> listeners;
  {
    std::lock_guard lock(state.mutex);
    listeners = state.listeners;
  }
  for (const auto& listener : listeners) {
    try {
      listener(action);
    } catch (const std::exception& e) {
      g_critical("notification listener failed: %s", e.what());
    } catch (...) {
      g_critical("notification listener failed");
    }
  }
}

// Signals reach here only from the current owner of the server's name: the
// subscription names it as the sender, so the bus drops any other peer's.
void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  auto state = static_cast<std::weak_ptr<NotificationState>*>(data)->lock();
  if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &key);

  const bool tapped = std::strcmp(key, default_action) == 0;
  NotificationAction action{tapped ? tap_action : key, std::nullopt};
  {
    std::lock_guard lock(state->mutex);
    const auto found = state->shown.find({sender, id});
    if (found == state->shown.end()) return;
    if (tapped) {
      // A click answers the notification: its payload goes to the listeners for good.
      action.payload = std::move(found->second);
      state->shown.erase(found);
    } else {
      action.payload = found->second;
    }
  }
  call_listeners(*state, action);
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
  auto state = static_cast<std::weak_ptr<NotificationState>*>(data)->lock();
  if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  std::lock_guard lock(state->mutex);
  state->shown.erase({sender, id});
}

void free_weak_state(gpointer data) { delete static_cast<std::weak_ptr<NotificationState>*>(data); }

// Subscribes once, from the default main context, so that the signal callbacks run there.
void subscribe_once(const std::shared_ptr<NotificationState>& state, GDBusConnection* bus) {
  std::lock_guard lock(state->mutex);
  if (!state->subscriptions.empty()) return;
  const auto subscribe = [&](const char* member, GDBusSignalCallback callback) {
    state->subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus, server_name, server_interface, member, server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback,
        new std::weak_ptr<NotificationState>(state), free_weak_state));
  };
  subscribe("ActionInvoked", on_action_invoked);
  subscribe("NotificationClosed", on_notification_closed);
}

GVariant* notify_parameters(const std::string& app_name, const std::string& application_id,
                            const NotificationPayload& payload) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&actions, "s", default_action);
  g_variant_builder_add(&actions, "s", default_action_label);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(application_id.c_str()));
  return g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", payload.title.c_str(), payload.body.c_str(),
                       &actions, &hints, -1);
}

struct NotifyRequest {
  std::shared_ptr<NotificationState> state;
  GDBusConnection* bus;
  NotificationPayload payload;
};

struct PendingReply {
  std::weak_ptr<NotificationState> state;
  NotificationPayload payload;
};

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply && g_dbus_message_to_gerror(reply, &error)) g_clear_object(&reply);
  if (!reply) {
    // The caller has long returned; the payload is dropped with the notification.
    g_warning("the notification server did not show a notification: %s", take_message(error).c_str());
    return;
  }
  GVariant* body = g_dbus_message_get_body(reply);
  const char* sender = g_dbus_message_get_sender(reply);
  auto state = pending->state.lock();
  if (state && sender && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    std::lock_guard lock(state->mutex);
    state->shown.insert_or_assign({sender, id}, std::move(pending->payload));
  }
  g_object_unref(reply);
}

// Runs in the default main context, where the reply and the signals are then delivered.
gboolean send_notify(gpointer data) {
  auto& request = *static_cast<NotifyRequest*>(data);
  subscribe_once(request.state, request.bus);
  std::string app_name, application_id;
  {
    std::lock_guard lock(request.state->mutex);
    app_name = request.state->app_name;
    application_id = request.state->application_id;
  }
  GDBusMessage* message = g_dbus_message_new_method_call(server_name, server_path, server_interface, "Notify");
  g_dbus_message_set_body(message, notify_parameters(app_name, application_id, request.payload));
  g_dbus_connection_send_message_with_reply(request.bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
                                            on_notify_reply,
                                            new PendingReply{request.state, std::move(request.payload)});
  g_object_unref(message);
  return G_SOURCE_REMOVE;
}

void free_notify_request(gpointer data) { delete static_cast<NotifyRequest*>(data); }

}  // namespace

NotificationService::NotificationService() : state_(std::make_shared<detail::NotificationState>()) {}

NotificationService::NotificationService(std::string app_name, std::string application_id)
    : NotificationService() {
  state_->identity_given = true;
  state_->app_name = std::move(app_name);
  state_->application_id = std::move(application_id);
}

Result<void> NotificationService::setup(const App& app, const Json&) {
  std::lock_guard lock(state_->mutex);
  if (!state_->identity_given) {
    state_->app_name = app.context().package.name;
    state_->application_id = app.context().settings.bundle_identifier;
  }
  return success();
}

NotificationPayload new_notification(NotificationService&) { return NotificationPayload{random_identifier(), {}, {}, {}}; }

Result<void> show_notification(NotificationService& service, NotificationPayload payload) {
  const auto& state = service.state();
  auto bus = session_bus(*state);
  if (!bus) return bus.error();
  if (auto server = require_server(bus.value()); !server) return server.error();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, send_notify,
                             new NotifyRequest{state, bus.value(), std::move(payload)}, free_notify_request);
  return success();
}

void add_notification_listener(NotificationService& service, std::function<void(const NotificationAction&)> listener) {
  std::lock_guard lock(service.state()->mutex);
  service.state()->listeners.push_back(std::move(listener));
}

}  // namespace weft
