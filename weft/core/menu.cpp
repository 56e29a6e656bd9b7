/*
 * Builds and inspects menu entries: it lists a menu's top-level entries as pointers, reads a
 * submenu's text, creates plain items and separators, and inserts an entry into a submenu's
 * children at a checked position. parse_accelerator turns a text such as "CmdOrCtrl+Shift+S" into
 * modifier tags followed by a key name, here "<Control><Shift>s", and fails on an unknown modifier
 * or key.
 */
#include "weft/menu.h"

#include <algorithm>
#include <cctype>

namespace weft {

// Returns pointers to the entries held in menu.entries, not copies, so edits made through them
// change the menu itself.
std::vector<MenuEntry*> menu_items(Menu& menu) {
  std::vector<MenuEntry*> entries;
  for (MenuEntry& entry : menu.entries) entries.push_back(&entry);
  return entries;
}

Result<std::string> submenu_text(const MenuEntry& submenu) {
  if (submenu.kind != MenuEntry::Kind::submenu) return Error{"not a submenu"};
  return submenu.text;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  std::string modifiers;
  std::string key;
  while (!text.empty()) {
    const size_t plus = text.find('+', 1);  // a leading "+" is the key itself
    std::string token(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view{} : text.substr(plus + 1);
    // Only the last token, the one with no '+' after it, becomes the key; "Ctrl+" ends the loop
    // with no key and fails below as a missing key.
    if (text.empty() && plus == std::string_view::npos) {
      key = token;
      break;
    }
    std::string lower = token;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Matched case-insensitively; every Ctrl and Cmd spelling gives <Control>, and only "super"
    // gives <Super>.
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control" ||
        lower == "cmd" || lower == "command" || lower == "super") {
      modifiers += lower == "super" ? "<Super>" : "<Control>";
    } else if (lower == "shift") {
      modifiers += "<Shift>";
    } else if (lower == "alt" || lower == "option") {
      modifiers += "<Alt>";
    } else {
      return Error{"invalid modifier " + token};
    }
  }
  if (key.empty()) return Error{"missing key"};
  // Single letters and digits are lowercased ("S" becomes "s"), F followed by digits such as "F12"
  // passes unchanged, and anything else must be found in the table.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  } else if (!(key.size() >= 2 && key[0] == 'F' && std::all_of(key.begin() + 1, key.end(), ::isdigit))) {
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"Enter", "Return"}, {"Escape", "Escape"}, {"Tab", "Tab"},    {"Space", "space"},
        {"Plus", "plus"},    {"-", "minus"},       {"=", "equal"},    {",", "comma"},
        {".", "period"},     {"Delete", "Delete"}, {"Backspace", "BackSpace"}};
    const auto found = std::find_if(std::begin(named), std::end(named), [&](auto& p) { return p.first == key; });
    if (found == std::end(named)) return Error{"invalid key " + key};
    key = found->second;
  }
  return Accelerator{modifiers + key};
}

MenuEntry new_menu_item(std::string id, std::string text, std::optional<Accelerator> accelerator) {
  MenuEntry item;
  item.kind = MenuEntry::Kind::item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuEntry new_separator_item(const App&) {
  MenuEntry separator;
  separator.kind = MenuEntry::Kind::separator;
  return separator;
}

Result<void> insert_menu_item(MenuEntry& submenu, MenuEntry item, std::size_t position) {
  if (submenu.kind != MenuEntry::Kind::submenu) return Error{"not a submenu"};
  // A position equal to the child count appends, so with three children the positions 0 to 3 are
  // accepted.
  if (position > submenu.children.size()) return Error{"position out of range"};
  submenu.children.insert(submenu.children.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  return success();
}

}  // namespace weft
