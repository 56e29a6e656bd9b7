// The launcher badge through the launcher-entry protocol (the
// com.canonical.Unity.LauncherEntry "Update" signal), which docks and panels
// on Linux desktops listen for.
#include <gio/gio.h>

#include "app_state.h"
#include "session_bus.h"
#include "weft/services.h"

namespace weft {

namespace {

constexpr const char* launcher_entry_interface = "com.canonical.Unity.LauncherEntry";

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

void update_launcher_entry(const std::string& application_id, std::optional<std::int64_t> count) {
  detail::with_session_bus([app_uri = "application://" + application_id + ".desktop", count](GDBusConnection* bus) {
    // A broadcast: it needs no peer, and no dock listening is no failure. Only
    // queued here: a bus that does not read it delays nobody.
    if (bus) {
      g_dbus_connection_emit_signal(bus, nullptr, launcher_entry_path(app_uri).c_str(), launcher_entry_interface,
                                    "Update", launcher_entry_update(app_uri, count), nullptr);
    }
  });
}

Result<void> set_dock_badge(const Window& window, std::optional<std::int64_t> count) {
  const auto& handle = window.handle();
  const auto app = handle ? handle->app.lock() : nullptr;
  if (!app || !handle->alive) return Error{"the window is closed"};
  // The context does not change once the application is built, so any thread may read it.
  update_launcher_entry(app->context.settings.bundle_identifier, count);
  return success();
}

}  // namespace weft
