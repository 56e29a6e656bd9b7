// The default menu bar and its translation into GTK's menu model.
#include "app_state.h"

namespace weft {

namespace {

// Builds an entry whose id is the action text that run_predefined compares against; with no
// accelerator given, to_gmenu registers no shortcut for it.
MenuEntry predefined(std::string action, std::string text, std::optional<std::string> accelerator = std::nullopt) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::predefined;
  entry.id = std::move(action);
  entry.text = std::move(text);
  if (accelerator) entry.accelerator = Accelerator{std::move(*accelerator)};
  return entry;
}

// The title goes into text, and the id stays empty, because a submenu is never dispatched as an
// action.
MenuEntry submenu(std::string title, std::vector<MenuEntry> children) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::submenu;
  entry.text = std::move(title);
  entry.children = std::move(children);
  return entry;
}

// Carries only its kind; to_gmenu turns it into a boundary between sections, not into an item.
MenuEntry separator() {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::separator;
  return entry;
}

GtkWindow* active_window(detail::AppState& state) { return gtk_application_get_active_window(state.gtk_app); }

// Scans every window for the one GTK reports active; null when none is active or the active window
// belongs to no web view, such as the about dialog.
WebKitWebView* active_webview(detail::AppState& state) {
  GtkWindow* window = active_window(state);
  for (auto& [label, handle] : state.windows) {
    if (handle->window == window) return handle->webview;
  }
  return nullptr;
}

// Action ids are matched as text, and an id matching no branch does nothing. Quit and about work
// without a window, window actions need an active window, and editing commands go to the active
// web view.
void run_predefined(detail::AppState& state, std::string_view action) {
  if (action == "quit") return g_application_quit(G_APPLICATION(state.gtk_app));
  if (action == "about") {
    const PackageMeta& package = state.context.package;
    gtk_show_about_dialog(active_window(state), "program-name", package.name.c_str(), "version",
                          package.version.to_string().c_str(), "comments", package.description.c_str(), nullptr);
    return;
  }
  // With no active window, minimize, close-window and fullscreen fall through to the editing
  // table, match nothing there, and are ignored.
  if (GtkWindow* window = active_window(state)) {
    if (action == "minimize") return gtk_window_minimize(window);
    if (action == "close-window") return gtk_window_close(window);
    if (action == "fullscreen") {
      return gtk_window_is_fullscreen(window) ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    }
  }
  // Maps predefined ids to WebKit's editing command names, so these actions act on the focused
  // page's content.
  static const std::pair<std::string_view, const char*> editing[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  for (const auto& [name, command] : editing) {
    if (name == action) {
      if (WebKitWebView* webview = active_webview(state)) webkit_web_view_execute_editing_command(webview, command);
    }
  }
}

// The action's string target is the entry's id; each registered menu listener gets that id, in
// registration order.
void on_menu_item(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<detail::AppState>*>(data);
  const std::string id = g_variant_get_string(parameter, nullptr);
  const App app = detail::app_of(state);
  for (const auto& listener : state->builder.menu_event_listeners) listener(app, id);
}

void on_predefined(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<detail::AppState>*>(data);
  run_predefined(*state, g_variant_get_string(parameter, nullptr));
}

// GTK menus have no separator items: a separator starts a new section.
GMenu* to_gmenu(GtkApplication* app, const std::vector<MenuEntry>& entries) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  // Appends the current section only if it holds items, so a leading separator or two separators
  // in a row add no empty section; for example [a, separator, separator, b] gives two sections. A
  // fresh section is then started.
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        close_section();
        break;
      case MenuEntry::Kind::submenu: {
        // Nested entries are converted recursively, and the submenu keeps its own reference to the
        // child model.
        GMenu* child = to_gmenu(app, entry.children);
        g_menu_append_submenu(section, entry.text.c_str(), G_MENU_MODEL(child));
        g_object_unref(child);
        break;
      }
      case MenuEntry::Kind::item:
      case MenuEntry::Kind::predefined: {
        // Every item shares one of two actions, and the id passed as the target tells entries
        // apart.
        const char* action = entry.kind == MenuEntry::Kind::item ? "app.weft-menu" : "app.weft-predefined";
        GMenuItem* item = g_menu_item_new(entry.text.c_str(), nullptr);
        g_menu_item_set_action_and_target_value(item, action, g_variant_new_string(entry.id.c_str()));
        g_menu_append_item(section, item);
        g_object_unref(item);
        // The accelerator is bound to the detailed name of action plus id, so a shortcut fires
        // only its own entry.
        if (entry.accelerator) {
          gchar* detailed = g_action_print_detailed_name(action, g_variant_new_string(entry.id.c_str()));
          const char* accels[] = {entry.accelerator->text.c_str(), nullptr};
          gtk_application_set_accels_for_action(app, detailed, accels);
          g_free(detailed);
        }
        break;
      }
    }
  }
  // Flushes the trailing section; close_section leaves behind a new empty section, which is
  // released next.
  close_section();
  g_object_unref(section);
  return menu;
}

}  // namespace

// Builds four submenus whose ids must equal the strings run_predefined checks; an id it does not
// know would do nothing.
Result<Menu> default_menu(const App& app) {
  const std::string& name = app.context().package.name;
  Menu menu;
  menu.entries.push_back(submenu(name, {predefined("about", "About " + name), separator(),
                                        predefined("quit", "Quit " + name, "<Control>q")}));
  menu.entries.push_back(submenu("Edit", {predefined("undo", "Undo", "<Control>z"),
                                          predefined("redo", "Redo", "<Shift><Control>z"), separator(),
                                          predefined("cut", "Cut", "<Control>x"),
                                          predefined("copy", "Copy", "<Control>c"),
                                          predefined("paste", "Paste", "<Control>v"),
                                          predefined("select-all", "Select All", "<Control>a")}));
  menu.entries.push_back(submenu("View", {predefined("fullscreen", "Toggle Full Screen", "F11")}));
  menu.entries.push_back(submenu("Window", {predefined("minimize", "Minimize", "<Control>m"), separator(),
                                            predefined("close-window", "Close Window", "<Control>w")}));
  return menu;
}

namespace detail {

void install_menu(const std::shared_ptr<AppState>& state, const Menu& menu) {
  // Both actions receive this one heap-held shared_ptr as their user data, which keeps the state
  // reachable from their callbacks.
  auto* held = new std::shared_ptr<AppState>(state);
  static const GActionEntry actions[] = {
      {"weft-menu", on_menu_item, "s", nullptr, nullptr, {}},
      {"weft-predefined", on_predefined, "s", nullptr, nullptr, {}},
  };
  // The names and the "s" parameter type must match the "app.weft-menu" and "app.weft-predefined"
  // targets that to_gmenu attaches.
  g_action_map_add_action_entries(G_ACTION_MAP(state->gtk_app), actions, G_N_ELEMENTS(actions), held);
  GMenu* bar = to_gmenu(state->gtk_app, menu.entries);
  gtk_application_set_menubar(state->gtk_app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

}  // namespace detail

}  // namespace weft
