// The static grant table: the core services' default commands, resolved in
// advance from "core:default" and granted to local pages in the window "main".
#include <span>
#include <string>
#include <string_view>

#include "context/permissions.h"
#include "weft/fatal.h"

namespace wexo::context {
namespace {

// Pairs one service with the names of its granted commands. The span views one of the constant
// arrays below, so it stays valid for the whole program.
struct ServiceGrants {
  std::string_view service;
  std::span<const std::string_view> commands;
};

// Each array below holds, sorted by name, exactly the names in the matching *_defaults array of
// permission_manifests.cpp. A change to a core default set must be made in both places, or the
// grants and the manifests disagree.
constexpr std::string_view app[] = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
    "version", "weft_version"};
constexpr std::string_view event[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view image[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view menu[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text"};
constexpr std::string_view path[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view resources[] = {"close"};
constexpr std::string_view tray[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view webview[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
constexpr std::string_view window[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};

// In byte order of the keys they make.
constexpr ServiceGrants granted_services[] = {
    {"app", app},   {"event", event}, {"image", image},     {"menu", menu},     {"path", path},
    {"resources", resources}, {"tray", tray}, {"webview", webview}, {"window", window},
};

}  // namespace

// Makes one entry per command, keyed "plugin:{service}|{command}", for example
// "plugin:window|title". Each entry holds a single grant: the local execution context and the
// window pattern "main". The nine services give 110 entries.
weft::CommandGrants build_command_grants() {
  weft::CommandGrants grants;
  for (const ServiceGrants& service : granted_services) {
    for (const std::string_view command : service.commands) {
      std::string key = "plugin:";
      key.append(service.service).append("|").append(command);
      // The glob is compiled again for each command because each grant owns its pattern. Since
      // "main" is a constant, a failure here can only come from compile_glob rejecting it, and
      // that is fatal.
      weft::Result<weft::Glob> main_window = weft::compile_glob("main");
      if (!main_window.ok()) weft::fatal(main_window.error().message);
      weft::CommandGrant grant;
      grant.execution_context = weft::ExecutionContext::local();
      grant.window_patterns.push_back(std::move(main_window).value());
      // Service names are distinct, so no key repeats and no entry overwrites another.
      grants.insert_or_assign(std::move(key), std::vector<weft::CommandGrant>{std::move(grant)});
    }
  }
  return grants;
}

}  // namespace wexo::context
