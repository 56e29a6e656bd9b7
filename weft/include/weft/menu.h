// The application's menu bar as plain data; the backend turns it into the
// toolkit's menu and reports the id of every chosen item.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/result.h"

namespace weft {

class App;

// A shortcut in the toolkit's own accelerator syntax ("<Control>r").
struct Accelerator {
  std::string text;
};

struct MenuEntry {
  enum class Kind { item, separator, submenu, predefined };
  Kind kind = Kind::item;
  std::string id;  // item: reported to the menu-event listeners; predefined: its action ("quit", "about", ...)
  std::string text;
  std::optional<Accelerator> accelerator;
  bool enabled = true;
  std::vector<MenuEntry> children;  // submenu
};

struct Menu {
  std::vector<MenuEntry> entries;
};

// The platform's default menu bar: the application menu titled with the
// package name, then Edit, View and Window.
Result<Menu> default_menu(const App& app);
std::vector<MenuEntry*> menu_items(Menu& menu);
Result<std::string> submenu_text(const MenuEntry& submenu);
// "CmdOrCtrl+R", "Shift+Alt+F4"...: modifiers joined by "+", the key last.
Result<Accelerator> parse_accelerator(std::string_view text);
MenuEntry new_menu_item(std::string id, std::string text, std::optional<Accelerator> accelerator);
MenuEntry new_separator_item(const App& app);
Result<void> insert_menu_item(MenuEntry& submenu, MenuEntry item, std::size_t position);

}  // namespace weft
