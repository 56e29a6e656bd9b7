/*
 * Builds the application's menu bar from the platform default, adds the shell's own items, and
 * dispatches clicks on them. build_menu wraps create_menu_item in a MenuItemMaker, so
 * add_shell_menu_items inserts entries through whatever maker it is given and never touches the
 * app itself. create_menu_item posts the construction to the event loop and blocks on a channel
 * until the item comes back. handle_menu_event maps the reload id to reloading the main web view,
 * and the check-updates id to a page script plus a detached thread that reports the check.
 */
#include "app_menu.h"

#include <chrono>

#include "setup.h"
#include "update_check.h"
#include "weft/thread.h"
#include "weft/window.h"

namespace wexo {

namespace {

constexpr const char* view_title = "View";
constexpr const char* check_updates_text = "Check for Updates\u2026";
constexpr const char* reload_text = "Reload";
constexpr const char* reload_shortcut = "CmdOrCtrl+R";
constexpr const char* start_update_check_script = "window.__wexoUpdate?.check()";

// Index 1 places the item second in the submenu. A failed creation is returned before anything is
// inserted.
weft::Result<void> add_check_for_updates(weft::MenuEntry& application_menu, const MenuItemMaker& make) {
  auto item = make.item(std::string(check_updates_id), check_updates_text, std::nullopt);
  if (!item) return item.error();
  return weft::insert_menu_item(application_menu, std::move(item.value()), 1);
}

// Reload goes in at index 0 and the separator at index 1, so the separator sits directly below
// Reload. If the first insert fails, the separator is dropped and the submenu is left unchanged.
weft::Result<void> add_reload(weft::MenuEntry& view_menu, const MenuItemMaker& make) {
  auto item = make.item(std::string(reload_id), reload_text, reload_shortcut);
  if (!item) return item.error();
  weft::MenuEntry separator = make.separator();
  if (auto inserted = weft::insert_menu_item(view_menu, std::move(item.value()), 0); !inserted) return inserted;
  return weft::insert_menu_item(view_menu, std::move(separator), 1);
}

}  // namespace

weft::Result<weft::Menu> build_menu(const weft::App& app) {
  auto menu = weft::default_menu(app);
  if (!menu) return menu.error();
  // Both lambdas capture app by reference, which holds only because the maker does not outlive
  // this call.
  const MenuItemMaker make{
      [&app](std::string id, std::string text, std::optional<std::string> shortcut) {
        return create_menu_item(app, std::move(id), std::move(text), std::move(shortcut));
      },
      [&app] { return weft::new_separator_item(app); }};
  if (auto added = add_shell_menu_items(menu.value(), app.context().package.name, make); !added) return added.error();
  return menu;
}

// Stops at the first error, and items already inserted into earlier submenus stay in place.
weft::Result<void> add_shell_menu_items(weft::Menu& menu, std::string_view product_name, const MenuItemMaker& make) {
  // Every submenu so titled gets its items, not only the first.
  for (weft::MenuEntry* entry : weft::menu_items(menu)) {
    if (entry->kind != weft::MenuEntry::Kind::submenu) continue;
    auto title = weft::submenu_text(*entry);
    if (!title) return title.error();
    // Starts as success, so submenus with any other title pass through untouched.
    weft::Result<void> added = weft::success();
    if (title.value() == product_name) {
      added = add_check_for_updates(*entry, make);
    } else if (title.value() == view_title) {
      added = add_reload(*entry, make);
    }
    if (!added) return added;
  }
  return weft::success();
}

weft::MenuEntry make_menu_item(std::string id, std::string text, const std::optional<std::string>& shortcut) {
  std::optional<weft::Accelerator> accelerator;
  if (shortcut) {
    // A shortcut that fails to parse is dropped without an error.
    if (auto parsed = weft::parse_accelerator(*shortcut)) accelerator = std::move(parsed.value());
  }
  return weft::new_menu_item(std::move(id), std::move(text), std::move(accelerator));
}

weft::Result<weft::MenuEntry> create_menu_item(const weft::App& app, std::string id, std::string text,
                                               std::optional<std::string> shortcut) {
  weft::Channel<weft::MenuEntry> made;
  // The task holds the only sender: a task that never runs ends the wait with nothing.
  auto posted = weft::post_to_event_loop(
      app, [sender = made.sender(), id = std::move(id), text = std::move(text), shortcut = std::move(shortcut)] {
        (void)sender.send(make_menu_item(id, text, shortcut));
      });
  if (!posted) return posted.error();
  // There is no deadline, so the calling thread blocks until the event loop either runs the task
  // or discards it.
  auto item = made.receive_until(std::chrono::steady_clock::time_point::max());
  // An empty receive means the sender was destroyed without sending.
  if (!item) return weft::Error{"the event loop dropped the creation of a menu item"};
  return std::move(*item);
}

void handle_menu_event(const weft::App& app, const std::string& item_id) {
  if (item_id == reload_id) {
    reload_main_webview(app);
    return;
  }
  if (item_id != check_updates_id) return;

  // Without a main view, neither the script nor the report thread runs.
  const auto main = find_main_view(app);
  if (!main) return;
  // Pages without the update object (the offline page) ignore this; the poll then reads null.
  (void)weft::run_script(main->webview, start_update_check_script);
  // The by-value capture copies app and the window handle into the thread, so the thread holds no
  // reference to this call's arguments.
  weft::spawn_detached([app, main_window = main->window] { report_update_check_thread(app, main_window); },
                       "update-check");
}

}  // namespace wexo
