/*
 * Checks how add_shell_menu_items puts the shell's own entries into a menu bar. It adds a
 * check-for-updates item as the second child of each submenu titled with the product name, and a
 * reload item and a separator at the front of each View submenu. Menus are built from the item,
 * separator and submenu helpers, passed through add_shell_menu_items with a MenuItemMaker, and
 * flattened by outline into one string to compare. A maker whose item callable fails shows that
 * the first error stops the walk.
 */
#include "app_menu.h"

#include <gtest/gtest.h>

namespace {

using weft::Menu;
using weft::MenuEntry;
using Kind = weft::MenuEntry::Kind;

// The title that marks the application menu; the same pointer is passed to add_shell_menu_items as
// the title to match.
constexpr const char* product = "Wexo World";

MenuEntry item(std::string id) {
  MenuEntry entry;
  entry.kind = Kind::predefined;
  // The assignment runs right to left: text takes the moved string, then id copies text, so both
  // hold it and outline prints the id.
  entry.id = entry.text = std::move(id);
  return entry;
}

MenuEntry separator() {
  MenuEntry entry;
  // Only the kind is set; outline prints a separator as "-".
  entry.kind = Kind::separator;
  return entry;
}

MenuEntry submenu(std::string title, std::vector<MenuEntry> children) {
  MenuEntry entry;
  // Only kind, text and children are set; text is the title that add_shell_menu_items compares.
  entry.kind = Kind::submenu;
  entry.text = std::move(title);
  entry.children = std::move(children);
  return entry;
}

// The item callable forwards to make_menu_item itself, so the tests see the items that function
// builds; separators come from the local helper.
const wexo::MenuItemMaker plain_maker{
    [](std::string id, std::string text, std::optional<std::string> shortcut) -> weft::Result<MenuEntry> {
      return wexo::make_menu_item(std::move(id), std::move(text), shortcut);
    },
    [] { return separator(); }};

// One line per entry: "id" for items, "-" for separators, "[title: ...]" for submenus.
std::string outline(const std::vector<MenuEntry>& entries) {
  std::string text;
  for (const MenuEntry& entry : entries) {
    if (!text.empty()) text += ", ";
    switch (entry.kind) {
      case Kind::separator: text += "-"; break;
      // Recursing into children prints nested submenus as bracketed lists, so an empty submenu
      // prints as "[title: ]".
      case Kind::submenu: text += "[" + entry.text + ": " + outline(entry.children) + "]"; break;
      // Predefined and ordinary items both print their id.
      default: text += entry.id;
    }
  }
  return text;
}

// Shaped like the framework's default menu bar.
Menu default_like_menu() {
  // The application menu holds about, a separator and quit, so the new item has a second place,
  // right after about.
  return Menu{{submenu(product, {item("about"), separator(), item("quit")}),
               submenu("Edit", {item("undo"), item("redo")}),
               submenu("View", {item("fullscreen")}),
               submenu("Window", {item("minimize")})}};
}

TEST(ShellAppMenu, PutsTheShellsItemsIntoTheApplicationMenuAndView) {
  const struct {
    const char* what;
    Menu menu;
    std::string expected;
  } cases[] = {
      {"the default menu bar", default_like_menu(),
       "[Wexo World: about, check-updates, -, quit], [Edit: undo, redo], [View: reload, -, fullscreen], "
       "[Window: minimize]"},
      {"every submenu so titled, not only the first",
       Menu{{submenu("View", {}), submenu(product, {item("about")}), submenu("View", {item("zoom")}),
             submenu(product, {item("a"), item("b")})}},
       "[View: reload, -], [Wexo World: about, check-updates], [View: reload, -, zoom], "
       "[Wexo World: a, check-updates, b]"},
      {"titles compared byte for byte",
       Menu{{submenu("view", {item("x")}), submenu("View ", {item("y")}), submenu("Wexo world", {item("z")}),
             submenu("VIEW", {})}},
       "[view: x], [View : y], [Wexo world: z], [VIEW: ]"},
      {"entries that are not submenus are skipped",
       Menu{{item("View"), separator(), submenu("View", {})}}, "View, -, [View: reload, -]"},
      {"no match leaves the menu unchanged", Menu{{submenu("File", {item("open")}), submenu("Help", {})}},
       "[File: open], [Help: ]"},
      {"an empty menu bar", Menu{}, ""},
  };
  // Each case is copied out of the const array so its menu can be changed.
  for (auto c : cases) {
    // ASSERT stops the loop at the first case that fails to build, because later outlines would
    // mean nothing.
    ASSERT_TRUE(wexo::add_shell_menu_items(c.menu, product, plain_maker)) << c.what;
    EXPECT_EQ(outline(c.menu.entries), c.expected) << c.what;
  }
}

TEST(ShellAppMenu, TheItemsAreEnabledTextItemsWithTheirTextsAndShortcut) {
  Menu menu = default_like_menu();
  ASSERT_TRUE(wexo::add_shell_menu_items(menu, product, plain_maker));
  // These are the places the first expected outline gives the two new items: second in the
  // application menu, and first in View, the third submenu.
  const MenuEntry& check = menu.entries[0].children[1];
  const MenuEntry& reload = menu.entries[2].children[0];

  EXPECT_EQ(check.kind, Kind::item);
  EXPECT_EQ(check.text, "Check for Updates\u2026");
  EXPECT_TRUE(check.enabled);
  // The update item gets no shortcut, while reload gets one.
  EXPECT_FALSE(check.accelerator);

  EXPECT_EQ(reload.kind, Kind::item);
  EXPECT_EQ(reload.text, "Reload");
  EXPECT_TRUE(reload.enabled);
  ASSERT_TRUE(reload.accelerator);
  // The parsed shortcut keeps its text in the angle-bracket modifier form.
  EXPECT_EQ(reload.accelerator->text, "<Control>r");
}

TEST(ShellAppMenu, AShortcutThatDoesNotParseLeavesTheItemWithoutOne) {
  // The shortcut fails to parse, but the item is still returned, enabled and with no accelerator.
  const MenuEntry entry = wexo::make_menu_item("x", "X", "Hyper+R");
  EXPECT_EQ(entry.id, "x");
  EXPECT_FALSE(entry.accelerator);
  EXPECT_TRUE(entry.enabled);
}

TEST(ShellAppMenu, TheFirstErrorEndsTheBuild) {
  // An application menu without items has no second place.
  Menu empty_application_menu{{submenu(product, {}), submenu("View", {})}};
  // The application menu has no children, so inserting at index 1 fails before View is reached.
  const auto placed = wexo::add_shell_menu_items(empty_application_menu, product, plain_maker);
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message, "position out of range");
  // View comes after the failing submenu, so its staying empty shows the walk stopped at the
  // error.
  EXPECT_TRUE(empty_application_menu.entries[1].children.empty()) << "the walk went on after the error";

  int made = 0;
  const wexo::MenuItemMaker failing{
      [&made](std::string, std::string, std::optional<std::string>) -> weft::Result<MenuEntry> {
        // Counts item requests so the test can show that no second one is made.
        ++made;
        return weft::Error{"no event loop"};
      },
      [] { return separator(); }};
  Menu menu = default_like_menu();
  const auto created = wexo::add_shell_menu_items(menu, product, failing);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "no event loop");
  // Exactly one call: the first item request fails and nothing more is asked for.
  EXPECT_EQ(made, 1);
  // Comparing with a fresh default menu shows that nothing was inserted, not even a separator.
  EXPECT_EQ(outline(menu.entries), outline(default_like_menu().entries));
}

}  // namespace
