// The application menu and the update check on the real shell. The menu bar is
// read, and its items are chosen, over the session bus: GApplication exports
// the menu model (org.gtk.Menus) and the actions behind the items (org.gtk.Actions).
// The update dialogs are found on the X display by their window titles.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* shell_title = "Wexo World";
constexpr const char* bus_name = "example.wexo.desktop";
constexpr const char* object_path = "/example/wexo/desktop";
constexpr const char* menubar_path = "/example/wexo/desktop/menus/menubar";

constexpr const char* up_to_date = "You're up to date";
constexpr const char* update_available = "Update available";
constexpr const char* check_failed = "Couldn't check for updates";
constexpr const char* retry_green = "#58D68D";  // the offline page's Retry button

std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// The shell's exported menu bar and actions, reached through the session bus.
class ShellBus {
 public:
  ShellBus() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) throw std::runtime_error("no session bus: " + take_message(error));
  }
  ~ShellBus() { g_object_unref(bus_); }
  ShellBus(const ShellBus&) = delete;
  ShellBus& operator=(const ShellBus&) = delete;

  // Chooses the menu item with this id, as a click on it does. Empty on success, else the error.
  std::string choose(const std::string& item_id) {
    GVariant* parameters = g_variant_new_parsed("('weft-menu', [<%s>], @a{sv} {})", item_id.c_str());
    return call(object_path, "org.gtk.Actions", "Activate", parameters, nullptr);
  }

  struct Item {
    std::string label, action, target;
    std::vector<Item> children;  // a submenu's entries
    bool separator = false;
  };

  // The menu bar's top-level submenus with their entries; a separator stands
  // between two sections, as it shows in the menu.
  std::vector<Item> menubar() {
    std::map<std::pair<guint32, guint32>, GVariant*> menus;  // (group, menu) -> its items, aa{sv}
    std::set<guint32> started;
    std::vector<guint32> pending = {0};
    while (!pending.empty()) {
      GVariantBuilder groups;
      g_variant_builder_init(&groups, G_VARIANT_TYPE("au"));
      for (guint32 group : pending) {
        g_variant_builder_add(&groups, "u", group);
        started.insert(group);
      }
      pending.clear();
      GVariant* reply = nullptr;
      const std::string error =
          call(menubar_path, "org.gtk.Menus", "Start", g_variant_new("(au)", &groups), &reply);
      if (!error.empty()) throw std::runtime_error("org.gtk.Menus.Start: " + error);
      GVariantIter* entries = nullptr;
      g_variant_get(reply, "(a(uuaa{sv}))", &entries);
      guint32 group = 0, menu = 0;
      GVariant* items = nullptr;
      while (g_variant_iter_next(entries, "(uu@aa{sv})", &group, &menu, &items)) {
        menus[{group, menu}] = items;
        for (const auto& [link_group, link_menu] : links_of(items)) {
          if (!started.count(link_group)) pending.push_back(link_group);
          started.insert(link_group);
        }
      }
      g_variant_iter_free(entries);
      g_variant_unref(reply);
    }
    std::vector<Item> bar = entries_of(menus, {0, 0});
    for (auto& [key, items] : menus) g_variant_unref(items);
    return bar;
  }

 private:
  std::string call(const char* path, const char* interface, const char* method, GVariant* parameters,
                   GVariant** reply) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(bus_, bus_name, path, interface, method, parameters, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!result) return take_message(error);
    if (reply) {
      *reply = result;
    } else {
      g_variant_unref(result);
    }
    return {};
  }

  static std::optional<std::pair<guint32, guint32>> link(GVariant* item, const char* name) {
    guint32 group = 0, menu = 0;
    if (!g_variant_lookup(item, name, "(uu)", &group, &menu)) return std::nullopt;
    return std::pair{group, menu};
  }

  static std::vector<std::pair<guint32, guint32>> links_of(GVariant* items) {
    std::vector<std::pair<guint32, guint32>> found;
    for (gsize i = 0; i < g_variant_n_children(items); ++i) {
      GVariant* item = g_variant_get_child_value(items, i);
      for (const char* name : {":section", ":submenu"}) {
        if (auto target = link(item, name)) found.push_back(*target);
      }
      g_variant_unref(item);
    }
    return found;
  }

  static std::string string_member(GVariant* item, const char* name) {
    GVariant* value = g_variant_lookup_value(item, name, nullptr);
    if (!value) return {};
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  }

  static std::vector<Item> entries_of(const std::map<std::pair<guint32, guint32>, GVariant*>& menus,
                                      std::pair<guint32, guint32> key) {
    std::vector<Item> entries;
    const auto found = menus.find(key);
    if (found == menus.end()) return entries;
    GVariant* items = found->second;
    for (gsize i = 0; i < g_variant_n_children(items); ++i) {
      GVariant* item = g_variant_get_child_value(items, i);
      if (auto section = link(item, ":section")) {
        std::vector<Item> section_entries = entries_of(menus, *section);
        if (!entries.empty() && !section_entries.empty()) {
          Item separator;
          separator.separator = true;
          entries.push_back(separator);
        }
        entries.insert(entries.end(), section_entries.begin(), section_entries.end());
      } else {
        Item entry{string_member(item, "label"), string_member(item, "action"), string_member(item, "target"), {}};
        if (auto submenu = link(item, ":submenu")) entry.children = entries_of(menus, *submenu);
        entries.push_back(std::move(entry));
      }
      g_variant_unref(item);
    }
    return entries;
  }

  GDBusConnection* bus_ = nullptr;
};

std::vector<std::string> labels(const std::vector<ShellBus::Item>& entries) {
  std::vector<std::string> found;
  for (const auto& entry : entries) found.push_back(entry.separator ? "-" : entry.label);
  return found;
}

size_t count_requests(const standin::Server& server, const std::string& path) {
  size_t count = 0;
  for (const standin::Request& request : server.requests()) count += request.path == path;
  return count;
}

// Loads of the page: the report each document sends once, not the results of scripts run in it.
size_t count_loads(const standin::Server& server, const std::string& page) {
  size_t count = 0;
  for (const json& report : server.reports()) count += report.value("page", "") == page && !report.contains("kind");
  return count;
}

// Every document that has loaded: each reports once on load and says goodbye when it goes.
size_t count_documents(const standin::Server& server) {
  size_t count = 0;
  for (const json& report : server.reports()) count += !report.contains("kind");
  return count;
}

// A screenshot that shows the dialog: once painted, its area differs from the
// same area in `before`, taken before the dialog opened.
bool dialog_screenshot(const std::filesystem::path& before, const WindowInfo& dialog,
                       const std::filesystem::path& file) {
  return wait_until(
      [&] { return screenshot(file) && differing_pixels_in(before, file, dialog) > dialog.width * dialog.height / 4; });
}

// Holds every "/api/version" request unanswered until released, as a server that never answers.
class SilentVersionRoute {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, 60s, [this] { return open_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// The shell on a stand-in server, its start page loaded and its window shown.
class ShellMenu : public testing::Test {
 protected:
  explicit ShellMenu(standin::Options options = {}) : server(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(page_reported(server, "start")) << shell.standard_error();
    ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(shell_title).has_value(); }, generous_limit()));
  }

  std::optional<WindowInfo> wait_for_dialog(const std::string& title,
                                            std::chrono::milliseconds limit = generous_limit()) {
    std::optional<WindowInfo> dialog;
    wait_until([&] { return (dialog = display.viewable_window_titled(title)).has_value(); }, limit);
    return dialog;
  }

  // Presses Return in the dialog: its default button, the first one.
  void press_return(const WindowInfo& dialog) {
    const std::string id = std::to_string(dialog.id);
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key Return").c_str()), 0);
    EXPECT_TRUE(wait_until([&] { return !display.viewable_window_titled(dialog.title); }, generous_limit()))
        << "the dialog " << dialog.title << " is still open";
  }

  // Chooses Check for Updates and returns the dialog titled `title` that answers
  // it. A busy machine may leave one of the check's polls unanswered for a
  // second, which fails the check: that "failed" dialog is dismissed and the
  // check made again.
  std::optional<WindowInfo> check_for_updates(const std::string& title) {
    std::optional<WindowInfo> dialog;
    wait_until([&] {
      std::optional<WindowInfo> failed;
      if (!bus.choose("check-updates").empty()) return false;
      wait_until([&] {
        dialog = display.viewable_window_titled(title);
        if (!dialog) failed = display.viewable_window_titled(check_failed);
        return dialog || failed;
      });
      if (failed) press_keys(*failed, "Escape");
      return dialog.has_value();
    });
    return dialog;
  }

  // Presses keys in the dialog and waits for it to close.
  void press_keys(const WindowInfo& dialog, const std::string& keys) {
    const std::string id = std::to_string(dialog.id);
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key " + keys).c_str()), 0);
    EXPECT_TRUE(wait_until([&] { return display.windows_titled(dialog.title).empty(); }))
        << "the dialog " << dialog.title << " is still open after " << keys;
  }

  // The page's build identifier of page load, once its request has settled: a
  // build changed before then would count as the one of page load. Asked again
  // when a script went to a page that was leaving.
  json loaded_build_id() {
    std::optional<json> result;
    wait_until([&] {
      const int ticket = server.run_script("return await window.__wexoUpdate.loaded", "start");
      return (result = server.wait_for_result(ticket, scaled(15s))).has_value();
    });
    return result ? (*result)["value"] : json("no answer from the page");
  }

  // Reloads of the start page show as further requests for "/" and further reports.
  bool start_page_loaded_again(size_t loads_before, std::chrono::milliseconds limit = generous_limit()) {
    const size_t documents_before = count_documents(server);
    if (!wait_until([&] { return count_loads(server, "start") > loads_before; }, limit)) return false;
    // Until the old documents' goodbyes arrive, a script for "start" may go to a dropped poll of theirs.
    wait_until([&] { return count_requests(server, "/control/leave") >= documents_before; }, scaled(10s));
    return true;
  }

  standin::Server server;
  ShellProcess shell{flavors_document(server.origin(), {"localhost"})};
  Display display;
  ShellBus bus;
};

TEST_F(ShellMenu, TheApplicationMenuHoldsCheckForUpdatesSecondAndViewHoldsReloadFirst) {
  const std::vector<ShellBus::Item> bar = bus.menubar();
  ASSERT_EQ(labels(bar), (std::vector<std::string>{"Wexo World", "Edit", "View", "Window"}));

  const auto& application = bar[0].children;
  EXPECT_EQ(labels(application),
            (std::vector<std::string>{"About Wexo World", "Check for Updates\u2026", "-", "Quit Wexo World"}));
  const auto& view = bar[2].children;
  EXPECT_EQ(labels(view), (std::vector<std::string>{"Reload", "-", "Toggle Full Screen"}));

  // Both report their own ids to the shell.
  ASSERT_GE(application.size(), 2u);
  EXPECT_EQ(application[1].action, "app.weft-menu");
  EXPECT_EQ(application[1].target, "check-updates");
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(view[0].action, "app.weft-menu");
  EXPECT_EQ(view[0].target, "reload");
}

TEST_F(ShellMenu, ReloadAndItsShortcutReloadTheServersPage) {
  size_t loads = count_loads(server, "start");
  const size_t requests = count_requests(server, "/");
  ASSERT_EQ(bus.choose("reload"), "");
  EXPECT_TRUE(start_page_loaded_again(loads)) << shell.standard_error();
  EXPECT_EQ(count_requests(server, "/"), requests + 1);

  loads = count_loads(server, "start");
  const std::string window = std::to_string(display.viewable_window_titled(shell_title)->id);
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key ctrl+r").c_str()), 0);
  EXPECT_TRUE(start_page_loaded_again(loads)) << "Ctrl+R did not reload";
  EXPECT_EQ(count_requests(server, "/"), requests + 2);
}

TEST_F(ShellMenu, ServerPagesOfTheMainFrameCarryTheUpdateObject) {
  ASSERT_TRUE(page_reported(server, "frame"));
  for (const json& report : server.reports()) {
    const std::string page = report.value("page", "");
    if (page == "start") {
      EXPECT_EQ(report["hasUpdate"], "object");
    } else if (page == "frame") {
      EXPECT_EQ(report["hasUpdate"], "undefined") << "a frame got it";
    }
  }
}

// The page's own half of the check: the build identifier at page load against the current one.
TEST_F(ShellMenu, ThePagesCheckComparesTheBuildIdentifiersStrictly) {
  const struct {
    json at_load, now;
    const char* state;
  } cases[] = {
      {"build-1", "build-1", "latest"}, {"build-1", "build-2", "available"}, {5, "5", "available"},
      {7, 7, "latest"},                 {0, 0, "error"},                     {false, false, "error"},
      {nullptr, nullptr, "error"},      {"", "", "error"},                   {"build-1", nullptr, "error"},
      {nullptr, "build-1", "error"},
  };
  for (const auto& c : cases) {
    server.set_build_id(c.at_load);
    const size_t loads = count_loads(server, "start");
    ASSERT_EQ(bus.choose("reload"), "");
    ASSERT_TRUE(start_page_loaded_again(loads)) << c.at_load;
    EXPECT_EQ(loaded_build_id(), c.at_load);

    server.set_build_id(c.now);
    const int ticket = server.run_script(R"js(
      const update = window.__wexoUpdate;
      const before = update.state;
      update.check();
      const during = update.state;
      while (update.state === "checking") await new Promise((resolve) => setTimeout(resolve, 20));
      return [before, during, update.state];)js",
                                         "start");
    const auto result = server.wait_for_result(ticket, generous_limit());
    ASSERT_TRUE(result) << c.at_load << " then " << c.now;
    EXPECT_EQ((*result)["value"], json::array({"idle", "checking", c.state})) << c.at_load << " then " << c.now;
  }
}

TEST_F(ShellMenu, CheckForUpdatesWithAnUnchangedBuildSaysUpToDate) {
  const std::filesystem::path before = artifacts_folder() / "update-dialog-up-to-date-before.png";
  ASSERT_TRUE(screenshot(before));
  const auto dialog = check_for_updates(up_to_date);
  ASSERT_TRUE(dialog) << shell.standard_error();
  EXPECT_FALSE(display.viewable_window_titled(check_failed));

  const std::filesystem::path shot = artifacts_folder() / "update-dialog-up-to-date.png";
  EXPECT_TRUE(dialog_screenshot(before, *dialog, shot)) << "the dialog is not on screen: " << shot;

  const size_t loads = count_loads(server, "start");
  press_return(*dialog);
  EXPECT_FALSE(start_page_loaded_again(loads, 1500ms)) << "OK reloaded the page";
}

// Only the "Reload" buttons reload; every dialog is modal to the main window.
TEST_F(ShellMenu, OnlyTheReloadButtonsOfTheUpdateDialogsReloadThePage) {
  const WindowInfo main_window = *display.viewable_window_titled(shell_title);
  const struct {
    const char* dialog;
    const char* keys;  // Return presses the default button, the first; the second is one Shift+Tab before it
    bool reloads;
  } cases[] = {
      {up_to_date, "Return", false},       {up_to_date, "Escape", false},                 // "OK"
      {update_available, "Escape", false}, {update_available, "shift+Tab space", false},  // "Later"
      {update_available, "Return", true},                                                 // "Reload"
      {check_failed, "Escape", false},     {check_failed, "shift+Tab space", false},      // "Cancel"
      {check_failed, "Return", true},                                                     // "Reload"
  };
  int build = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + ", " + c.keys);
    const json loaded = loaded_build_id();
    std::optional<WindowInfo> dialog;
    if (c.dialog == up_to_date) {
      server.set_build_id(loaded);
      dialog = check_for_updates(up_to_date);
    } else if (c.dialog == update_available) {
      server.set_build_id("build-" + std::to_string(++build));
      dialog = check_for_updates(update_available);
    } else {
      server.set_build_id(nullptr);  // no build identifier: the check fails
      ASSERT_EQ(bus.choose("check-updates"), "");
      dialog = wait_for_dialog(check_failed);
    }
    ASSERT_TRUE(dialog) << "loaded " << loaded << "\n" << shell.standard_error();
    EXPECT_EQ(display.transient_for(dialog->id), main_window.id) << "not transient for the main window";
    const auto states = display.window_states(dialog->id);
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MODAL"), states.end()) << "not modal";

    const size_t loads = count_loads(server, "start");
    const size_t requests = count_requests(server, "/");
    press_keys(*dialog, c.keys);
    if (c.reloads) {
      EXPECT_TRUE(start_page_loaded_again(loads)) << "the page was not reloaded";
    } else {
      EXPECT_FALSE(wait_until([&] { return count_requests(server, "/") > requests; }, 2s)) << "the page was reloaded";
    }
  }
}

TEST_F(ShellMenu, TwoChecksInQuickSuccessionShowTwoDialogs) {
  ASSERT_EQ(bus.choose("check-updates"), "");
  ASSERT_EQ(bus.choose("check-updates"), "");
  // Each check ends in a dialog of its own: "up to date", or "failed" when a busy
  // machine leaves one of its polls unanswered for a second.
  auto dialogs = [&] {
    return display.windows_titled(up_to_date).size() + display.windows_titled(check_failed).size() +
           display.windows_titled(update_available).size();
  };
  EXPECT_TRUE(wait_until([&] { return dialogs() == 2; }))
      << display.windows_titled(up_to_date).size() << " up to date, " << display.windows_titled(check_failed).size()
      << " failed, " << display.windows_titled(update_available).size() << " available";
}

TEST_F(ShellMenu, AChangedBuildOffersAReloadAfterWhichTheCheckSaysUpToDate) {
  ASSERT_EQ(loaded_build_id(), "build-1");
  server.set_build_id("build-2");
  const std::filesystem::path before = artifacts_folder() / "update-dialog-available-before.png";
  ASSERT_TRUE(screenshot(before));
  const auto dialog = check_for_updates(update_available);
  ASSERT_TRUE(dialog) << shell.standard_error();

  const std::filesystem::path shot = artifacts_folder() / "update-dialog-available.png";
  EXPECT_TRUE(dialog_screenshot(before, *dialog, shot)) << "the dialog is not on screen: " << shot;

  const size_t loads = count_loads(server, "start");
  press_return(*dialog);  // "Reload"
  ASSERT_TRUE(start_page_loaded_again(loads)) << "Reload did not reload the page";

  EXPECT_TRUE(check_for_updates(up_to_date));
  EXPECT_FALSE(display.viewable_window_titled(update_available));
}

// "/api/version" never answers, so the page's check stays "checking".
class ShellMenuSilentServer : public ShellMenu {
 protected:
  ShellMenuSilentServer() : ShellMenuSilentServer(std::make_shared<SilentVersionRoute>()) {}
  // Runs before the server stops, which waits for its held requests.
  ~ShellMenuSilentServer() override { route_->release(); }

 private:
  explicit ShellMenuSilentServer(std::shared_ptr<SilentVersionRoute> route)
      : ShellMenu(silent_options(route)), route_(std::move(route)) {}

  static standin::Options silent_options(const std::shared_ptr<SilentVersionRoute>& route) {
    standin::Options options;
    options.on_request = [route](const standin::Request& request) {
      if (request.path == "/api/version") route->hold();
    };
    return options;
  }

  std::shared_ptr<SilentVersionRoute> route_;
};

// Makes the page note when the shell's polls read its update state (ms since the epoch).
constexpr const char* note_state_reads = R"js(
  const update = window.__wexoUpdate;
  let state = update.state;
  window.__stateReads = [];
  Object.defineProperty(update, "state", {
    get() { window.__stateReads.push(Date.now()); return state; },
    set(value) { state = value; },
  });
  return true;)js";

TEST_F(ShellMenuSilentServer, ShowsTheFailureDialogWhenTheServerNeverAnswers) {
  const auto noted = server.wait_for_result(server.run_script(note_state_reads, "start"), generous_limit());
  ASSERT_TRUE(noted && (*noted)["value"] == true) << (noted ? noted->dump() : "no answer from the page");

  const auto chosen = std::chrono::system_clock::now();
  ASSERT_EQ(bus.choose("check-updates"), "");
  const auto dialog = wait_for_dialog(check_failed);
  const auto seen = std::chrono::system_clock::now();
  ASSERT_TRUE(dialog) << shell.standard_error();
  EXPECT_FALSE(display.viewable_window_titled(up_to_date));
  EXPECT_LT(seen - chosen, 8s + scaled(7s));

  // The shell asked the page for its state. (A busy machine may end the check
  // before the eight seconds: a poll left unanswered for a second fails it.)
  const auto reads = server.wait_for_result(server.run_script("return window.__stateReads", "start"), generous_limit());
  ASSERT_TRUE(reads) << "no answer from the page";
  EXPECT_FALSE((*reads)["value"].empty()) << "the shell never read the page's state";
}

TEST(ShellMenuOffline, CheckForUpdatesOnTheOfflinePageFailsAtOnceAndItsReloadGoesToTheServer) {
  const int port = unused_tcp_port();
  ShellProcess shell(flavors_document("https://localhost:" + std::to_string(port), {"localhost"}));
  Display display;
  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(shell_title).has_value(); }, generous_limit()))
      << shell.standard_error();
  const std::filesystem::path offline_shot = artifacts_folder() / "menu-offline-page.png";
  ASSERT_TRUE(
      wait_until([&] { return screenshot(offline_shot) && has_colour(offline_shot, retry_green); }, generous_limit()))
      << "no offline page on screen: " << offline_shot;
  ShellBus bus;

  // The server comes up while the offline page is shown.
  standin::Options options;
  options.port = port;
  standin::Server server(options);

  const auto chosen = std::chrono::steady_clock::now();
  ASSERT_EQ(bus.choose("check-updates"), "");
  std::optional<WindowInfo> dialog;
  ASSERT_TRUE(
      wait_until([&] { return (dialog = display.viewable_window_titled(check_failed)).has_value(); }, generous_limit()))
      << shell.standard_error();
  EXPECT_LT(std::chrono::steady_clock::now() - chosen, scaled(3s)) << "the failure took as long as a silent server";

  const std::filesystem::path shot = artifacts_folder() / "update-dialog-failed.png";
  EXPECT_TRUE(dialog_screenshot(offline_shot, *dialog, shot)) << "the dialog is not on screen: " << shot;

  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(dialog->id) + " key Return").c_str()), 0);
  EXPECT_TRUE(page_reported(server, "start")) << "Reload did not load the server's start page";
}

}  // namespace
