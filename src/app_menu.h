// The application menu: the platform's default menu bar with "Check for
// Updates…" in the application menu and "Reload" at the top of View.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "weft/app.h"
#include "weft/menu.h"

namespace wexo {

inline constexpr std::string_view check_updates_id = "check-updates";
inline constexpr std::string_view reload_id = "reload";

// Makes the menu's new entries: an enabled item from an id, a text and an
// optional shortcut text, and a separator.
struct MenuItemMaker {
  std::function<weft::Result<weft::MenuEntry>(std::string id, std::string text, std::optional<std::string> shortcut)>
      item;
  std::function<weft::MenuEntry()> separator;
};

// The menu builder: the default menu bar with the shell's items, or the first error.
weft::Result<weft::Menu> build_menu(const weft::App& app);

// Inserts "Check for Updates…" second into every top-level submenu titled
// `product_name`, and "Reload" with a separator below it at the top of every
// top-level submenu titled exactly "View". Other entries stay as they are.
weft::Result<void> add_shell_menu_items(weft::Menu& menu, std::string_view product_name, const MenuItemMaker& make);

// An enabled item; a shortcut text that does not parse leaves it without a shortcut.
weft::MenuEntry make_menu_item(std::string id, std::string text, const std::optional<std::string>& shortcut);
// The same, made on the main thread.
weft::Result<weft::MenuEntry> create_menu_item(const weft::App& app, std::string id, std::string text,
                                               std::optional<std::string> shortcut);

// The menu-event listener: "reload" reloads the main web view, "check-updates"
// starts an update check; every other id is not the shell's.
void handle_menu_event(const weft::App& app, const std::string& item_id);

}  // namespace wexo
