// Notifications through the desktop's notification server (the
// org.freedesktop.Notifications interface on the session bus). Nothing here
// waits for the bus: every call is sent asynchronously from the default main
// context, and replies and signals are handled there as they come.
#include <gio/gio.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "app_state.h"
#include "session_bus.h"
#include "weft/services.h"

namespace weft {

namespace detail {

// A shown notification is known by its server's unique bus name and the id the
// server gave it: a restarted server counts ids anew.
using ShownKey = std::pair<std::string, std::uint32_t>;

struct WaitingNotification {
  NotificationPayload payload;
  std::function<void(Result<void>)> on_shown;
};

struct NotificationState {
  ~NotificationState() {
    for (const guint subscription : subscriptions) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (connection) g_object_unref(connection);
  }

  // Guards the identity, the listeners and the application; any thread.
  std::mutex mutex;
  bool identity_given = false;
  std::string app_name;
  std::string application_id;
  std::vector<std::function<void(const NotificationAction&)>> listeners;
  std::weak_ptr<AppState> app;  // set up with an application: its windows may use a click's activation token

  // Default main context only.
  GDBusConnection* connection = nullptr;  // the session bus, once reached
  std::vector<guint> subscriptions;
  std::map<ShownKey, NotificationPayload> shown;
  std::map<ShownKey, std::string> activation_tokens;  // sent just before the action they come with
  // Whether the server that owns the name now shows markup in bodies; asked
  // once per server, while the notifications to send wait.
  std::optional<bool> body_markup;
  bool asking_capabilities = false;
  std::deque<WaitingNotification> waiting;
};

}  // namespace detail

namespace {

using detail::NotificationState;
using detail::ShownKey;
using detail::WaitingNotification;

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

// A server that reads the body as markup would otherwise drop or reinterpret
// the page's "<", ">" and "&": the body is shown as written.
std::string escape_markup(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void report(const std::function<void(Result<void>)>& on_shown, Result<void> outcome) {
  if (on_shown) on_shown(std::move(outcome));
}

void call_listeners(NotificationState& state, const NotificationAction& action) {
  std::vector<std::function<void(const NotificationAction&)>> listeners;
  std::shared_ptr<detail::AppState> app;
  {
    std::lock_guard lock(state.mutex);
    listeners = state.listeners;
    app = state.app.lock();
  }
  // The user's click may carry the desktop's permission to bring a window forward.
  const detail::ActivationScope scope(app.get(), action.activation_token);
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

std::shared_ptr<NotificationState> state_of(gpointer data) {
  return static_cast<std::weak_ptr<NotificationState>*>(data)->lock();
}

// Signals reach here only from the current owner of the server's name: the
// subscription names it as the sender, so the bus drops any other peer's.
void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  auto state = state_of(data);
  if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &key);
  const ShownKey shown_key{sender, id};
  const auto found = state->shown.find(shown_key);
  if (found == state->shown.end()) return;

  const bool tapped = std::strcmp(key, default_action) == 0;
  NotificationAction action{tapped ? tap_action : key, std::nullopt, std::nullopt};
  if (const auto token = state->activation_tokens.find(shown_key); token != state->activation_tokens.end()) {
    action.activation_token = std::move(token->second);
    state->activation_tokens.erase(token);
  }
  if (tapped) {
    // A click answers the notification: its payload goes to the listeners for good.
    action.payload = std::move(found->second);
    state->shown.erase(found);
  } else {
    action.payload = found->second;
  }
  call_listeners(*state, action);
}

void on_activation_token(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto state = state_of(data);
  if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* token = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &token);
  if (state->shown.contains({sender, id})) state->activation_tokens.insert_or_assign({sender, id}, token);
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
  auto state = state_of(data);
  if (!state || !sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  state->shown.erase({sender, id});
  state->activation_tokens.erase({sender, id});
}

// Another server (or none) now owns the name: what the last one could do no longer counts.
void on_server_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       gpointer data) {
  if (auto state = state_of(data)) state->body_markup.reset();
}

void free_weak_state(gpointer data) { delete static_cast<std::weak_ptr<NotificationState>*>(data); }

void subscribe_once(const std::shared_ptr<NotificationState>& state, GDBusConnection* bus) {
  if (state->connection) return;
  state->connection = G_DBUS_CONNECTION(g_object_ref(bus));
  const auto subscribe = [&](const char* sender, const char* interface, const char* member, const char* path,
                             const char* arg0, GDBusSignalCallback callback) {
    state->subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, arg0,
                                                                      G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                                                      new std::weak_ptr<NotificationState>(state),
                                                                      free_weak_state));
  };
  subscribe(server_name, server_interface, "ActivationToken", server_path, nullptr, on_activation_token);
  subscribe(server_name, server_interface, "ActionInvoked", server_path, nullptr, on_action_invoked);
  subscribe(server_name, server_interface, "NotificationClosed", server_path, nullptr, on_notification_closed);
  subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", server_name,
            on_server_changed);
}

// A D-Bus string cannot hold NUL: each becomes U+FFFD, so the whole text
// arrives instead of the part before the first NUL.
std::string bus_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      out += "\uFFFD";
    } else {
      out += c;
    }
  }
  return out;
}

GVariant* notify_parameters(const std::string& app_name, const std::string& application_id,
                            const NotificationPayload& payload, bool body_markup) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_add(&actions, "s", default_action);
  g_variant_builder_add(&actions, "s", default_action_label);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(application_id.c_str()));
  const std::string body = body_markup ? escape_markup(bus_text(payload.body)) : bus_text(payload.body);
  return g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", bus_text(payload.title).c_str(), body.c_str(),
                       &actions, &hints, -1);
}

struct PendingReply {
  std::weak_ptr<NotificationState> state;
  WaitingNotification notification;
};

void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply && g_dbus_message_to_gerror(reply, &error)) g_clear_object(&reply);
  if (!reply) {
    report(pending->notification.on_shown,
           Error{"the notification server did not show the notification: " + take_message(error)});
    return;
  }
  GVariant* body = g_dbus_message_get_body(reply);
  const char* sender = g_dbus_message_get_sender(reply);
  auto state = pending->state.lock();
  if (state && sender && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    state->shown.insert_or_assign({sender, id}, std::move(pending->notification.payload));
  }
  g_object_unref(reply);
  report(pending->notification.on_shown, success());
}

// Sent as a message rather than a call so that the reply's sender, the server's
// unique name, is known: its signals are matched to it.
void send_notify(const std::shared_ptr<NotificationState>& state, WaitingNotification notification) {
  std::string app_name, application_id;
  {
    std::lock_guard lock(state->mutex);
    app_name = state->app_name;
    application_id = state->application_id;
  }
  GDBusMessage* message = g_dbus_message_new_method_call(server_name, server_path, server_interface, "Notify");
  g_dbus_message_set_body(message, notify_parameters(app_name, application_id, notification.payload,
                                                     state->body_markup.value_or(false)));
  g_dbus_connection_send_message_with_reply(state->connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr,
                                            nullptr, on_notify_reply, new PendingReply{state, std::move(notification)});
  g_object_unref(message);
}

void send_waiting(const std::shared_ptr<NotificationState>& state) {
  while (!state->waiting.empty()) {
    WaitingNotification next = std::move(state->waiting.front());
    state->waiting.pop_front();
    send_notify(state, std::move(next));
  }
}

void fail_waiting(NotificationState& state, const std::string& why) {
  std::deque<WaitingNotification> failed;
  failed.swap(state.waiting);
  for (const WaitingNotification& notification : failed) report(notification.on_shown, Error{why});
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<NotificationState>> weak(static_cast<std::weak_ptr<NotificationState>*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  auto state = weak->lock();
  if (!state) {
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    return;
  }
  state->asking_capabilities = false;
  if (!reply) {
    // No server and none to start: the bus says so at once, and Notify would fail alike.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      fail_waiting(*state, "no notification server on the session bus: " + take_message(error));
      return;
    }
    // A server that cannot say what it shows still gets the notifications, in plain text.
    g_clear_error(&error);
    send_waiting(state);
    return;
  }
  const gchar** capabilities = nullptr;
  g_variant_get(reply, "(^a&s)", &capabilities);
  bool markup = false;
  for (const gchar** capability = capabilities; capability && *capability; ++capability) {
    markup = markup || std::strcmp(*capability, "body-markup") == 0;
  }
  g_free(capabilities);
  g_variant_unref(reply);
  state->body_markup = markup;
  send_waiting(state);
}

void send_when_capabilities_known(const std::shared_ptr<NotificationState>& state) {
  if (state->body_markup) return send_waiting(state);
  if (state->asking_capabilities) return;
  state->asking_capabilities = true;
  g_dbus_connection_call(state->connection, server_name, server_path, server_interface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities,
                         new std::weak_ptr<NotificationState>(state));
}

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
  state_->app = app.state();
  if (!state_->identity_given) {
    state_->app_name = app.context().package.name;
    state_->application_id = app.context().settings.bundle_identifier;
  }
  return success();
}

NotificationPayload new_notification(NotificationService&) { return NotificationPayload{random_identifier(), {}, {}, {}}; }

void show_notification(NotificationService& service, NotificationPayload payload,
                       std::function<void(Result<void>)> on_shown) {
  detail::with_session_bus([state = service.state(), notification = WaitingNotification{std::move(payload),
                                                                                        std::move(on_shown)}](
                               GDBusConnection* bus) mutable {
    if (!bus) return report(notification.on_shown, Error{"cannot reach the session bus"});
    subscribe_once(state, bus);
    state->waiting.push_back(std::move(notification));
    send_when_capabilities_known(state);
  });
}

void add_notification_listener(NotificationService& service, std::function<void(const NotificationAction&)> listener) {
  std::lock_guard lock(service.state()->mutex);
  service.state()->listeners.push_back(std::move(listener));
}

}  // namespace weft
