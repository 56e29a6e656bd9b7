// The launcher badge through the launcher-entry protocol (the
// com.canonical.Unity.LauncherEntry "Update" signal), which docks and panels
// on Linux desktops listen for.
#include <gio/gio.h>

#include <map>
#include <mutex>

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

// The dock shows only the latest count, so counts set within a frame's time
// of the last update replace one another and the latest goes out when that
// time is up. Each update wakes the bus daemon and a bus thread; a page that
// sets the badge on every change of a busy count pays for at most one a frame.
constexpr gint64 badge_interval_us = 16'000;

struct BadgeEntry {
  std::optional<gint64> sent_at;  // monotonic microseconds
  bool waiting = false;           // an update is due at sent_at + the interval
  std::optional<std::int64_t> latest;
};

struct BadgeUpdates {
  std::mutex mutex;
  std::map<std::string, BadgeEntry, std::less<>> entries;  // by application id
};

BadgeUpdates& badge_updates() {
  static auto* updates = new BadgeUpdates;  // never destroyed: timers may fire at exit
  return *updates;
}

gboolean send_latest_badge(gpointer data) {
  const std::string& application_id = *static_cast<std::string*>(data);
  BadgeUpdates& updates = badge_updates();
  const std::lock_guard lock(updates.mutex);
  BadgeEntry& entry = updates.entries[application_id];
  entry.waiting = false;
  entry.sent_at = g_get_monotonic_time();
  update_launcher_entry(application_id, entry.latest);
  return G_SOURCE_REMOVE;
}

void request_badge(const std::string& application_id, std::optional<std::int64_t> count) {
  BadgeUpdates& updates = badge_updates();
  // Held while the update is queued, so updates leave in the order they were decided.
  const std::lock_guard lock(updates.mutex);
  BadgeEntry& entry = updates.entries[application_id];
  entry.latest = count;
  if (entry.waiting) return;  // the waiting update sends the latest count
  const gint64 now = g_get_monotonic_time();
  if (!entry.sent_at || now - *entry.sent_at >= badge_interval_us) {
    entry.sent_at = now;
    return update_launcher_entry(application_id, count);
  }
  entry.waiting = true;
  const auto delay_ms = static_cast<guint>((*entry.sent_at + badge_interval_us - now + 999) / 1000);
  GSource* timer = g_timeout_source_new(delay_ms);
  g_source_set_callback(timer, send_latest_badge, new std::string(application_id),
                        [](gpointer data) { delete static_cast<std::string*>(data); });
  g_source_attach(timer, nullptr);  // the default main context, from any thread
  g_source_unref(timer);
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
  request_badge(app->context.settings.bundle_identifier, count);
  return success();
}

}  // namespace weft
