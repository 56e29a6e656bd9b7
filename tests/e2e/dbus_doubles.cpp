/*
 * Runs in-process D-Bus peers for end-to-end tests: a notification server and a recorder of
 * launcher-entry Update signals, plus helpers that pause or end the session bus daemon. Each peer
 * owns a BusLoop, which opens a private session-bus connection and runs a GLib main loop on its
 * own thread. The peer's start callback registers its object or signal subscription on that
 * thread, and its stop callback undoes it before the connection closes. Incoming calls and signals
 * are parsed on the loop thread and appended to a vector guarded by a mutex; a condition variable
 * wakes test threads blocked in the wait_for_* methods. Round trips to the bus daemon (ask_bus)
 * make sure setup and teardown have reached the daemon before a constructor or destructor returns.
 */
#include "dbus_doubles.h"

#include <gio/gio.h>
#include <signal.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

constexpr const char* bus_name = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";
constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";
constexpr const char* launcher_entry_interface = "com.canonical.Unity.LauncherEntry";

// Only the first interface of this node is registered, so the Notifications interface must stay
// the first and only one.
constexpr const char* notifications_introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
    <signal name="ActivationToken">
      <arg type="u" name="id"/>
      <arg type="s" name="activation_token"/>
    </signal>
  </interface>
</node>)";

// Takes ownership of `error` and frees it. A null error gives the text "unknown error", so callers
// can pass whatever a failed GIO call left behind.
std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// Asks the bus daemon itself; it handles one connection's messages in order, so
// an answer also means that everything sent before it has been handled.
std::optional<std::string> ask_bus(GDBusConnection* connection, const char* method, GVariant* parameters,
                                   const char* reply_type, GVariant** reply) {
  GError* error = nullptr;
  *reply = g_dbus_connection_call_sync(connection, bus_name, bus_path, bus_name, method, parameters,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // On success the caller owns *reply and must unref it. On failure *reply is null and the
  // returned text names the method, so callers check the optional before touching the reply.
  if (!*reply) return std::string(method) + " failed: " + take_message(error);
  return std::nullopt;
}

// A private session-bus connection whose callbacks run in a main loop on a thread
// of its own. `start` runs there once connected and returns a failure text (empty
// when started); `stop` runs there before the connection closes.
class BusLoop {
 public:
  using Start = std::function<std::string(GDBusConnection*)>;
  using Stop = std::function<void(GDBusConnection*)>;

  BusLoop(Start start, Stop stop)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), stop_(std::move(stop)) {
    // `started` lives on this stack and is captured by reference. That is only sound because
    // failure.get() blocks until the loop thread has set it. On failure the thread has already
    // closed the connection and is ending, so join returns promptly. The destructor never runs for
    // a constructor that throws, so release() is called here by hand.
    std::promise<std::string> started;
    auto failure = started.get_future();
    thread_ = std::thread([this, &started, start = std::move(start)] { run(start, started); });
    if (const std::string text = failure.get(); !text.empty()) {
      thread_.join();
      release();
      throw std::runtime_error(text);
    }
  }

  ~BusLoop() {
    // Queued rather than called, so that a loop that has not begun to run yet still ends.
    g_main_context_invoke(context_, quit_loop, loop_);
    // Joining waits for stop_ and for the connection's close in run(). After this, no callback can
    // touch the owner's members.
    thread_.join();
    release();
  }

  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  GDBusConnection* connection() const { return connection_; }

 private:
  static gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  void run(const Start& start, std::promise<std::string>& started) {
    // Callbacks of the connection's registrations and subscriptions run in the
    // context that is the thread's default when they are made.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    std::string failure;
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    failure = connection_ ? start(connection_) : "cannot reach the session bus: " + take_message(error);
    const bool running = failure.empty();
    started.set_value(std::move(failure));  // `started` is gone once the constructor goes on

    // stop_ runs only after a successful start. After a failed start the loop never runs, and the
    // connection is simply closed below.
    if (running) {
      g_main_loop_run(loop_);
      stop_(connection_);
    }
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_clear_object(&connection_);
    }
    // Dispatches, without blocking, whatever is still pending in the context. This happens while
    // the context is still the thread's default, so nothing queued by the close is left behind
    // before the context is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  // Called only after thread_ has been joined, so the loop thread no longer uses the loop or the
  // context.
  void release() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  // Written only on the loop thread, before the promise is set. Readers on other threads call
  // connection() after the constructor's get(), which orders them after that write.
  GDBusConnection* connection_ = nullptr;
  Stop stop_;
  std::thread thread_;
};

// Strings are kept as they are, without quotes. Other values are printed with type annotations: a
// uint32 of 2 becomes "uint32 2", while a boolean becomes "true".
std::string hint_text(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
  gchar* printed = g_variant_print(value, TRUE);
  std::string text = printed;
  g_free(printed);
  return text;
}

}  // namespace

struct NotificationServerDouble::Impl {
  // `bus` is declared last, so it is constructed after every member that start and the handlers
  // use.
  explicit Impl(std::vector<std::string> capabilities)
      : capabilities(std::move(capabilities)),
        bus(std::make_unique<BusLoop>([this](GDBusConnection* c) { return start(c); },
                                          [this](GDBusConnection* c) { stop(c); })) {}
  // The loop's thread uses the members below: it must end first.
  ~Impl() { bus.reset(); }

  std::string start(GDBusConnection* connection) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(notifications_introspection, &error);
    if (!node) return "bad introspection data: " + take_message(error);
    // Only method calls are handled. There are no property getters or setters, so the interface
    // exposes no properties.
    static const GDBusInterfaceVTable vtable{handle_method, nullptr, nullptr, {}};
    registration =
        g_dbus_connection_register_object(connection, notifications_path, node->interfaces[0], &vtable, this, nullptr,
                                          &error);
    g_dbus_node_info_unref(node);
    if (!registration) return "cannot serve the notifications object: " + take_message(error);

    GVariant* reply = nullptr;
    // With do-not-queue the daemon answers at once rather than queuing this connection. Any reply
    // other than primary owner, for example 3 when the name exists, fails start, so the
    // constructor throws.
    constexpr guint32 do_not_queue = 4;
    if (auto failure = ask_bus(connection, "RequestName", g_variant_new("(su)", notifications_name, do_not_queue),
                               "(u)", &reply)) {
      return *failure;
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    constexpr guint32 primary_owner = 1;
    if (outcome != primary_owner) return std::string(notifications_name) + " already has an owner";
    return {};
  }

  void stop(GDBusConnection* connection) {
    // Released and confirmed before the destructor returns, so that the next
    // question to the bus already finds no server.
    GVariant* reply = nullptr;
    // A failed ReleaseName is ignored, and its reply is null, so only a successful reply is
    // unreffed.
    if (!ask_bus(connection, "ReleaseName", g_variant_new("(s)", notifications_name), "(u)", &reply)) {
      g_variant_unref(reply);
    }
    g_dbus_connection_unregister_object(connection, registration);
  }

  static void handle_method(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // `data` is the Impl passed at registration. This runs on the loop thread.
    auto& self = *static_cast<Impl*>(data);
    const std::string name = method;
    if (name == "Notify") {
      self.notify(parameters, invocation);
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      constexpr guint32 closed_by_call = 3;
      // The closure is broadcast before the call is answered, so a client sees the signal before
      // its CloseNotification returns. If the emit fails, the call is answered with a D-Bus error
      // instead.
      if (auto failure = emit(connection, "NotificationClosed", g_variant_new("(uu)", id, closed_by_call))) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", failure->c_str());
      } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
      }
    } else if (name == "GetCapabilities") {
      std::vector<const gchar*> capabilities;
      // The pointers borrow from the const capabilities vector. g_variant_new_strv copies the
      // strings, so they need to live only for this call.
      for (const std::string& capability : self.capabilities) capabilities.push_back(capability.c_str());
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", g_variant_new_strv(capabilities.data(),
                                                                static_cast<gssize>(capabilities.size()))));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "weft-test-notifications", "weft", "1.0", "1.2"));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  void notify(GVariant* parameters, GDBusMethodInvocation* invocation) {
    Notified call;
    const gchar *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The "&s" strings point into `parameters` and are copied into `call` before the method
    // returns. The two iterators are newly allocated and are freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &call.replaces_id, &app_icon, &summary, &body,
                  &actions, &hints, &call.expire_timeout);
    call.app_name = app_name;
    call.app_icon = app_icon;
    call.summary = summary;
    call.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      call.hints.emplace(key, hint_text(value));
      g_variant_unref(value);
    }
    g_variant_iter_free(hints);

    {
      std::lock_guard lock(mutex);
      // Ids start at 1 and count up in order of arrival: the first Notify gets 1, the second 2.
      call.id = ++last_id;
    }
    // Answered before it is recorded: a test that sees the record and then sends a
    // signal must not overtake the answer.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    {
      std::lock_guard lock(mutex);
      notifications.push_back(std::move(call));
    }
    // Waiters are woken after the lock is released. Each waiter rechecks the vector size under the
    // lock.
    changed.notify_all();
  }

  // Broadcast from the name's owner, as notification servers send them.
  static std::optional<std::string> emit(GDBusConnection* connection, const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (g_dbus_connection_emit_signal(connection, nullptr, notifications_path, notifications_name, signal, parameters,
                                      &error)) {
      return std::nullopt;
    }
    return std::string("cannot emit ") + signal + ": " + take_message(error);
  }

  const std::vector<std::string> capabilities;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Notified> notifications;
  std::uint32_t last_id = 0;
  guint registration = 0;
  std::unique_ptr<BusLoop> bus;
};

NotificationServerDouble::NotificationServerDouble(std::vector<std::string> capabilities)
    : impl_(std::make_unique<Impl>(std::move(capabilities))) {}
NotificationServerDouble::~NotificationServerDouble() = default;

std::vector<Notified> NotificationServerDouble::notifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->notifications;
}

// Returns true as soon as at least `count` calls have been recorded, immediately when count is 0,
// and false once `limit` has passed.
bool NotificationServerDouble::wait_for_notifications(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->notifications.size() >= count; });
}

void NotificationServerDouble::invoke_action(std::uint32_t id, const std::string& key,
                                             const std::optional<std::string>& activation_token) {
  // ActivationToken goes out first, so a client has the token before it handles ActionInvoked for
  // the same id.
  if (activation_token) {
    if (auto failure = Impl::emit(impl_->bus->connection(), "ActivationToken",
                                  g_variant_new("(us)", id, activation_token->c_str()))) {
      throw std::runtime_error(*failure);
    }
  }
  if (auto failure = Impl::emit(impl_->bus->connection(), "ActionInvoked", g_variant_new("(us)", id, key.c_str()))) {
    throw std::runtime_error(*failure);
  }
}

void NotificationServerDouble::close(std::uint32_t id, std::uint32_t reason) {
  if (auto failure = Impl::emit(impl_->bus->connection(), "NotificationClosed", g_variant_new("(uu)", id, reason))) {
    throw std::runtime_error(*failure);
  }
}

struct LauncherEntryRecorder::Impl {
  Impl() : bus(std::make_unique<BusLoop>([this](GDBusConnection* c) { return start(c); },
                                          [this](GDBusConnection* c) { stop(c); })) {}
  ~Impl() { bus.reset(); }

  std::string start(GDBusConnection* connection) {
    // A null sender and a null object path match an Update from any peer and any path.
    subscription = g_dbus_connection_signal_subscribe(connection, nullptr, launcher_entry_interface, "Update", nullptr,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, this, nullptr);
    // The subscription's match rule reaches the bus without an answer; a round
    // trip after it makes sure the bus applies it before the constructor returns.
    GVariant* reply = nullptr;
    if (auto failure = ask_bus(connection, "GetId", nullptr, "(s)", &reply)) return *failure;
    g_variant_unref(reply);
    return {};
  }

  void stop(GDBusConnection* connection) { g_dbus_connection_signal_unsubscribe(connection, subscription); }

  static void on_update(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    // An Update with any other signature is dropped rather than recorded.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
    auto& self = *static_cast<Impl*>(data);
    LauncherEntryUpdate update;
    update.object_path = path;
    const gchar* app_uri = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &app_uri, &properties);
    update.app_uri = app_uri;
    // A missing key, or a value of another type, leaves the field empty: a "count" sent as int32
    // gives no count.
    if (GVariant* count = g_variant_lookup_value(properties, "count", G_VARIANT_TYPE_INT64)) {
      update.count = g_variant_get_int64(count);
      g_variant_unref(count);
    }
    if (GVariant* visible = g_variant_lookup_value(properties, "count-visible", G_VARIANT_TYPE_BOOLEAN)) {
      update.count_visible = g_variant_get_boolean(visible);
      g_variant_unref(visible);
    }
    g_variant_unref(properties);
    {
      std::lock_guard lock(self.mutex);
      self.updates.push_back(std::move(update));
    }
    self.changed.notify_all();
  }

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<LauncherEntryUpdate> updates;
  guint subscription = 0;
  std::unique_ptr<BusLoop> bus;
};

LauncherEntryRecorder::LauncherEntryRecorder() : impl_(std::make_unique<Impl>()) {}
LauncherEntryRecorder::~LauncherEntryRecorder() = default;

std::vector<LauncherEntryUpdate> LauncherEntryRecorder::updates() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->updates;
}

bool LauncherEntryRecorder::wait_for_updates(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->updates.size() >= count; });
}

namespace {

// The bus daemon tells its own process id, asked about its own name.
pid_t session_bus_daemon() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) throw std::runtime_error("cannot reach the session bus: " + take_message(error));
  // This process must outlive a daemon that a test ends.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = nullptr;
  // Asks for the process id of the name org.freedesktop.DBus, which the daemon owns itself. The
  // shared connection is unreffed before the failure is thrown, so it is not held on the error
  // path.
  const auto failure = ask_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name), "(u)", &reply);
  g_object_unref(bus);
  if (failure) throw std::runtime_error(*failure);
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

}  // namespace

SessionBusPause::SessionBusPause() : daemon_(session_bus_daemon()) {
  // If SIGSTOP cannot be sent, the constructor throws and the destructor never sends SIGCONT.
  if (kill(daemon_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the session bus daemon");
}

// The result of kill is ignored, since a destructor cannot report it.
SessionBusPause::~SessionBusPause() { kill(daemon_, SIGCONT); }

void end_session_bus() {
  const pid_t daemon = session_bus_daemon();
  // The daemon's process id is looked up anew on each call, so this ends whichever daemon
  // currently serves the session bus.
  if (kill(daemon, SIGTERM) != 0) throw std::runtime_error("cannot end the session bus daemon");
}

}  // namespace e2e
