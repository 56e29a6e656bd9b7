// The permission manifests, built from constant command lists. Every command
// gets the pair "allow-{name}" / "deny-{name}" with "_" turned into "-"; the
// default sets list allow- permissions of their own manifest.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/permissions.h"

namespace wexo::context {
namespace {

using Names = std::span<const std::string_view>;

// A service's manifest: its commands, each with its pair of permissions, and the
// names (in the identifier rule's form before "allow-") of its default set.
struct ServiceManifest {
  // This is the key the manifest is stored under, for example "core:window". service_manifest
  // itself never reads it.
  std::string_view name;
  Names commands;
  // Each entry is passed through identifier("allow-", ...), so "set_badge" here would become
  // "allow-set-badge". An entry need not be a command, as opener's "default_urls" shows.
  Names default_members;
};

// The application's own commands get allow/deny pairs, but app_acl_manifest fills in no default
// set for them.
constexpr std::string_view app_acl_commands[] = {"notify", "set_badge"};

// The "core" manifest holds no permissions, only this default set. Each member names the default
// set of one of the nine core service manifests, in the form "{manifest}:default".
constexpr std::string_view core_default_members[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default"};

// Every command gets a pair of permissions, and the *_defaults array picks which of them are
// allowed by default. For example, app_hide and exit get pairs but are not in app_defaults.
constexpr std::string_view app_commands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "supports_multiple_windows", "version", "weft_version"};
constexpr std::string_view app_defaults[] = {
    "version", "name", "weft_version", "identifier", "bundle_type", "register_listener", "remove_listener",
    "supports_multiple_windows"};

// Every event command is a default. Each defaults array sets the order of its default set's
// members, which need not follow the command order.
constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view event_defaults[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view image_defaults[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view menu_commands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text"};
// All 22 menu commands are defaults, in a different order from menu_commands.
constexpr std::string_view menu_defaults[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};

constexpr std::string_view path_commands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view path_defaults[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};

constexpr std::string_view resources_commands[] = {"close"};
constexpr std::string_view resources_defaults[] = {"close"};

constexpr std::string_view tray_commands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view tray_defaults[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};

// Only four of these eighteen commands are defaults. Creating, moving, showing, hiding and closing
// webviews get pairs but stay outside the default set.
constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size"};
constexpr std::string_view webview_defaults[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};

constexpr std::string_view window_commands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
    "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
// The default set takes the window's queries plus internal_toggle_maximize. Setters, create,
// close, destroy and the other actions get pairs only.
constexpr std::string_view window_defaults[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};

constexpr std::string_view deep_link_commands[] = {"get_current", "is_registered", "register", "unregister"};
// Of the four deep-link commands, only get_current is allowed by default.
constexpr std::string_view deep_link_defaults[] = {"get_current"};

constexpr std::string_view dialog_commands[] = {"message", "open", "save"};
// All three dialog commands are defaults. The alias pairs added in dialog_manifest are not.
constexpr std::string_view dialog_defaults[] = {"message", "save", "open"};
// "ask" and "confirm" are kinds of message dialog: their pairs guard `message`.
constexpr std::string_view dialog_message_aliases[] = {"ask", "confirm"};

constexpr std::string_view notification_commands[] = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "remove_listener", "request_permission", "show"};
// All seventeen notification commands are defaults.
constexpr std::string_view notification_defaults[] = {
    "is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
    "remove_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show",
    "batch", "list_channels", "delete_channel", "create_channel", "permission_state"};

constexpr std::string_view opener_commands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// open_path gets a pair but is not a default. "default_urls" is not a command: opener_manifest
// adds its allow- permission as a scope-only entry.
constexpr std::string_view opener_defaults[] = {"open_url", "reveal_item_in_dir", "default_urls"};
// Each pattern becomes a scope object {"url": pattern} on allow-default-urls.
constexpr std::string_view opener_default_url_patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Together with "__app-acl__", "core", "deep-link", "dialog", "notification" and "opener", these
// nine make the fifteen manifests that build_permission_manifests returns.
constexpr ServiceManifest core_services[] = {
    {"core:app", app_commands, app_defaults},
    {"core:event", event_commands, event_defaults},
    {"core:image", image_commands, image_defaults},
    {"core:menu", menu_commands, menu_defaults},
    {"core:path", path_commands, path_defaults},
    {"core:resources", resources_commands, resources_defaults},
    {"core:tray", tray_commands, tray_defaults},
    {"core:webview", webview_commands, webview_defaults},
    {"core:window", window_commands, window_defaults},
};

// Returns the prefix followed by the name, with every underscore turned into a hyphen and all
// other characters kept. For example, ("allow-", "set_badge_count") gives "allow-set-badge-count".
std::string identifier(std::string_view prefix, std::string_view name) {
  std::string text(prefix);
  for (const char c : name) text += c == '_' ? '-' : c;
  return text;
}

// Allows exactly one command. The name and the command differ only for the dialog aliases, where
// "ask" gives allow-ask, which guards message.
weft::Permission allow(std::string_view name, std::string_view command) {
  weft::Permission permission;
  permission.identifier = identifier("allow-", name);
  permission.allowed_commands = {std::string(command)};
  return permission;
}

// The mirror of allow: the identifier starts with "deny-" and the command is listed as denied.
weft::Permission deny(std::string_view name, std::string_view command) {
  weft::Permission permission;
  permission.identifier = identifier("deny-", name);
  permission.denied_commands = {std::string(command)};
  return permission;
}

// The key is copied before the permission is moved into the map. A later permission with the same
// identifier replaces the earlier one rather than being rejected.
void insert(weft::PermissionManifest& manifest, weft::Permission permission) {
  std::string key = permission.identifier;
  manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
}

// Every default set is named "default", and its second field is left empty.
weft::PermissionSet default_set(std::vector<std::string> members) {
  return weft::PermissionSet{"default", "", std::move(members)};
}

// Builds the default set first, then two permissions for each command, so n commands give 2n
// permissions; for example, 16 app commands give 32. Default members are not checked against the
// commands.
weft::PermissionManifest service_manifest(const ServiceManifest& service) {
  weft::PermissionManifest manifest;
  std::vector<std::string> members;
  for (const std::string_view name : service.default_members) members.push_back(identifier("allow-", name));
  manifest.default_set = default_set(std::move(members));
  for (const std::string_view command : service.commands) {
    insert(manifest, allow(command, command));
    insert(manifest, deny(command, command));
  }
  return manifest;
}

// Holds only pairs: four permissions for notify and set_badge.
weft::PermissionManifest app_acl_manifest() {
  weft::PermissionManifest manifest;
  for (const std::string_view command : app_acl_commands) {
    insert(manifest, allow(command, command));
    insert(manifest, deny(command, command));
  }
  return manifest;
}

// The only thing this manifest holds is the chain to the service defaults.
weft::PermissionManifest core_manifest() {
  weft::PermissionManifest manifest;
  manifest.default_set = default_set({std::begin(core_default_members), std::end(core_default_members)});
  return manifest;
}

// The three commands give six permissions, and the aliases add allow-ask, deny-ask, allow-confirm
// and deny-confirm, all guarding message, for ten in total.
weft::PermissionManifest dialog_manifest() {
  weft::PermissionManifest manifest = service_manifest({"dialog", dialog_commands, dialog_defaults});
  for (const std::string_view alias : dialog_message_aliases) {
    insert(manifest, allow(alias, "message"));
    insert(manifest, deny(alias, "message"));
  }
  return manifest;
}

// Adds allow-default-urls, which names no command and carries only URL scopes. This gives the
// "default_urls" member of the default set a permission to resolve to.
weft::PermissionManifest opener_manifest() {
  weft::PermissionManifest manifest = service_manifest({"opener", opener_commands, opener_defaults});
  weft::Permission default_urls;
  default_urls.identifier = "allow-default-urls";
  // allowed_scopes is optional. emplace creates an empty list so that push_back through -> has a
  // list to reach.
  default_urls.allowed_scopes.emplace();
  for (const std::string_view pattern : opener_default_url_patterns) {
    default_urls.allowed_scopes->push_back(weft::Json{{"url", pattern}});
  }
  insert(manifest, std::move(default_urls));
  return manifest;
}

}  // namespace

// Each key is inserted once, so insert_or_assign never overwrites an entry here. The app's
// manifest goes under the framework's own name, weft::app_manifest_name.
weft::PermissionManifests build_permission_manifests() {
  weft::PermissionManifests manifests;
  manifests.insert_or_assign(std::string(weft::app_manifest_name), app_acl_manifest());
  manifests.insert_or_assign("core", core_manifest());
  for (const ServiceManifest& service : core_services) {
    manifests.insert_or_assign(std::string(service.name), service_manifest(service));
  }
  manifests.insert_or_assign("deep-link", service_manifest({"deep-link", deep_link_commands, deep_link_defaults}));
  manifests.insert_or_assign("dialog", dialog_manifest());
  manifests.insert_or_assign("notification",
                             service_manifest({"notification", notification_commands, notification_defaults}));
  manifests.insert_or_assign("opener", opener_manifest());
  return manifests;
}

}  // namespace wexo::context
