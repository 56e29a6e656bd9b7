// The launcher badge through the launcher-entry protocol (the
// com.canonical.Unity.LauncherEntry "Update" signal), which docks and panels
// on Linux desktops listen for.
#include <gio/gio.h>

#include <mutex>

#include "app_state.h"
#include "weft/services.h"

namespace weft {

namespace {

constexpr const char* launcher_entry_interface = "com.canonical.Unity.LauncherEntry";

std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// Held for the life of the process: a signal is only queued when emitted, and
// the connection must outlive the queue. A failure is not kept, so a later
// call tries again.
Result<GDBusConnection*> session_bus() {
  static std::mutex mutex;
  static GDBusConnection* bus = nullptr;
  std::lock_guard lock(mutex);
  if (!bus) {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return Error{"cannot reach the session bus: " + take_message(error)};
  }
  return bus;
}

// Listeners match the application by the URI in the signal; the sender's
// object path only has to stay the same for the application.
std::string launcher_entry_path(const std::string& app_uri) {
  return "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri.c_str()));
}

GVariant* launcher_entry_update(const std::string& app_uri, std::optional<std::int64_t> count) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  return g_variant_new("(sa{sv})", app_uri.c_str(), &properties);
}

}  // namespace

Result<void> update_launcher_entry(const std::string& application_id, std::optional<std::int64_t> count) {
  auto bus = session_bus();
  if (!bus) return bus.error();
  const std::string app_uri = "application://" + application_id + ".desktop";
  // A broadcast: it needs no peer, and no dock listening is no failure.
  GError* error = nullptr;
  const gboolean sent =
      g_dbus_connection_emit_signal(bus.value(), nullptr, launcher_entry_path(app_uri).c_str(), launcher_entry_interface,
                                    "Update", launcher_entry_update(app_uri, count), &error);
  if (!sent) return Error{"cannot update the launcher entry: " + take_message(error)};
  return success();
}

Result<void> set_dock_badge(const Window& window, std::optional<std::int64_t> count) {
  const auto& handle = window.handle();
  const auto app = handle ? handle->app.lock() : nullptr;
  if (!app || !handle->alive) return Error{"the window is closed"};
  // The context does not change once the application is built, so any thread may read it.
  return update_launcher_entry(app->context.settings.bundle_identifier, count);
}

}  // namespace weft
