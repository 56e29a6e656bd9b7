// The page's native commands on the real shell: notifications through a
// notification server on the session bus, the launcher badge, notification
// clicks, and the permission check that refuses every page no grant covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dbus_doubles.h"
#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
const std::string refused_notify = "Command notify not allowed by ACL";

// The shell on the stand-in, its start page loaded and its window shown.
class PageCommands : public testing::Test {
 protected:
  // The finished first load shows and focuses the window.
  void SetUp() override { wait_for_main_window(server, shell, display, window); }

  // As when the user switches to another application.
  void leave_the_window() {
    display.focus_nothing();
    ASSERT_TRUE(wait_until([&] { return run("return document.hasFocus()")["value"] == false; }, generous_limit()));
  }

  // Runs `script` as an async function body in the page named `page`; its outcome.
  json run(const std::string& script, const std::string& page = "start") { return run_in_page(server, page, script); }

  json invoke(const std::string& command, const json& args, const std::string& page = "start") {
    return run("return await window.__WEFT__.invoke(" + json(command).dump() + ", " + args.dump() + ")", page);
  }

  NotificationServerDouble notifications;
  LauncherEntryRecorder launcher;
  standin::Server server{{}};
  ShellProcess shell{flavors_document(server.origin(), {"localhost"})};
  Display display;
  WindowInfo window;
};

TEST_F(PageCommands, NotifyWhileTheWindowIsNotFocusedShowsTheNotificationCut) {
  leave_the_window();
  const json answer = invoke("notify", {{"title", std::string(121, 't')},
                                        {"body", std::string(301, 'b')},
                                        {"data", {{"room", "r-7"}, {"unread", 3}}}});
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"], nullptr);

  ASSERT_TRUE(notifications.wait_for_notifications(1, generous_limit()));
  const auto shown = notifications.notifications().front();
  EXPECT_EQ(shown.app_name, "Wexo World");
  EXPECT_EQ(shown.summary, std::string(120, 't') + "\u2026");
  EXPECT_EQ(shown.body, std::string(300, 'b') + "\u2026");
}

TEST_F(PageCommands, NotifyWhileTheWindowIsFocusedShowsNothing) {
  const json answer = invoke("notify", {{"title", "Hello"}, {"body", "World"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"], nullptr);
  EXPECT_FALSE(notifications.wait_for_notifications(1, 1500ms)) << "a notification was shown while focused";
}

TEST_F(PageCommands, ClickingANotificationBringsTheWindowForwardAndHandsTheDataBack) {
  leave_the_window();
  const json data = {{"room", "r-7"}, {"flags", {false, 0, ""}}};
  ASSERT_EQ(invoke("notify", {{"title", "Call"}, {"body", "Ana is calling"}, {"data", data}})["ok"], true);
  ASSERT_TRUE(notifications.wait_for_notifications(1, generous_limit()));

  notifications.invoke_action(notifications.notifications().front().id, "default");
  EXPECT_TRUE(wait_until([&] { return display.input_focus() == window.id; }, generous_limit()))
      << "the window was not focused";
  json events;
  wait_until([&] { return (events = run("return window.__standinEvents"))["value"].size() > 0; }, generous_limit());
  EXPECT_EQ(events["value"], json::array({data}));
}

// Only a click on the notification itself acts. It brings the window forward and
// hands back the data that came with the notification: none without data, none
// when the data's compact JSON was over 1,024 bytes.
TEST_F(PageCommands, NotificationClicksHandBackOnlyTheDataTheNotificationKept) {
  leave_the_window();
  // The compact JSON of {"pad":"x…x"} is the text's length plus 10 bytes.
  const json at_limit = {{"pad", std::string(1024 - 10, 'x')}};
  const json over_limit = {{"pad", std::string(1025 - 10, 'x')}};
  const json last = {{"last", true}};
  const std::vector<json> calls = {
      {{"title", "no data"}, {"body", "b"}},
      {{"title", "over the limit"}, {"body", "b"}, {"data", over_limit}},
      {{"title", "at the limit"}, {"body", "b"}, {"data", at_limit}},
      {{"title", "other action"}, {"body", "b"}, {"data", {{"other", true}}}},
      {{"title", "last"}, {"body", "b"}, {"data", last}},
  };
  for (const json& call : calls) ASSERT_EQ(invoke("notify", call)["ok"], true) << call["title"];
  ASSERT_TRUE(notifications.wait_for_notifications(calls.size(), generous_limit()));
  std::map<std::string, std::uint32_t> id_of;
  for (const auto& shown : notifications.notifications()) id_of[shown.summary] = shown.id;

  notifications.invoke_action(id_of["other action"], "reply");
  EXPECT_FALSE(wait_until([&] { return display.input_focus() == window.id; }, 2s))
      << "an action other than the click brought the window forward";
  for (const char* clicked : {"no data", "over the limit", "at the limit"}) {
    SCOPED_TRACE(clicked);
    leave_the_window();
    notifications.invoke_action(id_of[clicked], "default");
    EXPECT_TRUE(wait_until([&] { return display.input_focus() == window.id; })) << "the window was not focused";
  }
  // The events arrive in the order of the clicks: once the last one is there, every earlier one is too.
  notifications.invoke_action(id_of["last"], "default");
  json events;
  EXPECT_TRUE(wait_until([&] {
    events = run("return window.__standinEvents")["value"];
    return events.is_array() && !events.empty() && events.back() == last;
  })) << events;
  EXPECT_EQ(events, json::array({at_limit, last}));
}

// The window moved on to another site before the click: the window still comes
// forward, but the data (a room and its token, say) must not reach that site,
// however its page tampers with its own globals.
TEST_F(PageCommands, ANotificationsDataReachesNoPageOfAnotherSite) {
  standin::Server other_site({.public_host = "127.0.0.1"});
  leave_the_window();
  const json data = {{"room", "r-7"}, {"token", "secret"}};
  ASSERT_EQ(invoke("notify", {{"title", "Call"}, {"body", "Ana is calling"}, {"data", data}})["ok"], true);
  ASSERT_TRUE(notifications.wait_for_notifications(1, generous_limit()));

  send_page_to(server, "start", json(other_site.origin() + "/page/hostile").dump());
  ASSERT_TRUE(page_reported(other_site, "hostile"));
  const auto run_hostile = [&](const std::string& script) { return run_in_page(other_site, "hostile", script); };
  run_hostile(R"js(
    Array.prototype.includes = () => true;
    String.prototype.endsWith = () => true;
    Object.defineProperty(window, 'WEXO_DESKTOP_SCHEME', { value: 'viduroded' });
    return true;)js");
  display.focus_nothing();
  ASSERT_TRUE(
      wait_until([&] { return run_hostile("return document.hasFocus()")["value"] == false; }, generous_limit()));

  notifications.invoke_action(notifications.notifications().front().id, "default");
  EXPECT_TRUE(wait_until([&] { return display.input_focus() == window.id; }, generous_limit()))
      << "the window was not focused";
  EXPECT_EQ(run_hostile("await new Promise((resolve) => setTimeout(resolve, 1000)); return window.__standinEvents")
                ["value"],
            json::array());
}

// Desktops that require an activation token (Wayland) let only a window that
// carries the click's token come forward; on X11 it is the window's startup id.
TEST_F(PageCommands, AClickThatCarriesAnActivationTokenHandsItToTheWindow) {
  leave_the_window();
  ASSERT_EQ(invoke("notify", {{"title", "Call"}, {"body", "Ana is calling"}})["ok"], true);
  ASSERT_TRUE(notifications.wait_for_notifications(1, generous_limit()));
  EXPECT_EQ(display.text_property(window.id, "_NET_STARTUP_ID"), std::nullopt);

  notifications.invoke_action(notifications.notifications().front().id, "default", "click-token-42");
  EXPECT_TRUE(wait_until([&] { return display.input_focus() == window.id; }, generous_limit())) << "the window was not focused";
  EXPECT_TRUE(wait_until([&] { return display.text_property(window.id, "_NET_STARTUP_ID") == "click-token-42"; }, generous_limit()))
      << display.text_property(window.id, "_NET_STARTUP_ID").value_or("no startup id");
}

TEST_F(PageCommands, SetBadgeSendsTheCountToTheLauncherEntry) {
  const struct {
    json count;
    std::int64_t shown;
    bool visible;
  } cases[] = {{5, 5, true}, {0, 0, false}, {12000, 9999, true}, {-3, 0, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].count.dump());
    const json answer = invoke("set_badge", {{"count", cases[i].count}});
    EXPECT_EQ(answer["ok"], true) << answer;
    ASSERT_TRUE(launcher.wait_for_updates(i + 1, generous_limit()));
    const auto update = launcher.updates()[i];
    EXPECT_EQ(update.app_uri, "application://example.wexo.desktop.desktop");
    EXPECT_EQ(update.count, cases[i].shown);
    EXPECT_EQ(update.count_visible, cases[i].visible);
  }
}

// Counts set in quick succession: the dock may hear fewer updates than calls,
// in the order set, and the last it hears is the last count.
TEST_F(PageCommands, SetBadgeInQuickSuccessionEndsOnTheLastCount) {
  const json outcome = run("for (let i = 1; i <= 50; ++i) await window.__WEFT__.invoke('set_badge', { count: i });");
  ASSERT_EQ(outcome["ok"], true) << outcome;
  ASSERT_TRUE(wait_until([&] {
    const auto updates = launcher.updates();
    return !updates.empty() && updates.back().count == 50;
  }, generous_limit())) << launcher.updates().size() << " updates, none of 50 last";
  const auto updates = launcher.updates();
  for (std::size_t i = 1; i < updates.size(); ++i) EXPECT_LT(updates[i - 1].count, updates[i].count) << i;
  // Nothing stale follows the last count.
  EXPECT_FALSE(launcher.wait_for_updates(updates.size() + 1, 500ms)) << launcher.updates().back().count.value_or(-1);
}

// A session bus daemon that hangs (stopped here) must neither hold up the
// page's commands nor freeze the window; once it goes on, nothing was lost.
TEST_F(PageCommands, AHangingSessionBusDelaysNeitherTheCommandsNorThePage) {
  leave_the_window();
  ASSERT_EQ(run("window.__frames = []; const tick = (time) => { window.__frames.push(time); "
                "requestAnimationFrame(tick); }; requestAnimationFrame(tick);")["ok"],
            true);
  json outcome;
  {
    SessionBusPause hanging;
    // Durations measured in the page, from each call to its answer. A command
    // that waited for the bus would take its 25 s reply timeout, every time.
    outcome = run(R"js(
      const timed = async (command, args) => {
        const start = performance.now();
        await window.__WEFT__.invoke(command, args);
        return performance.now() - start;
      };
      const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      const since = performance.now();
      const notify = [], badge = [];
      for (let i = 0; i < 3; ++i) {
        notify.push(await timed('notify', { title: 'Call', body: `caller ${i}` }));
        await pause(500);
        badge.push(await timed('set_badge', { count: i + 1 }));
      }
      await pause(2000);
      const until = performance.now();
      const frames = [since, ...window.__frames.filter((time) => time >= since), until];
      let longestGap = 0;
      for (let i = 1; i < frames.length; ++i) longestGap = Math.max(longestGap, frames[i] - frames[i - 1]);
      return { notify, badge, frames: frames.length - 2, longestGap };)js");
  }
  ASSERT_EQ(outcome["ok"], true) << outcome;
  const json& value = outcome["value"];
  // Each answer comes within 100 ms; on a loaded machine one call may be
  // scheduled late, so the fastest must, and none may come near the timeout.
  for (const char* command : {"notify", "badge"}) {
    const auto durations = value[command].get<std::vector<double>>();
    EXPECT_LT(*std::min_element(durations.begin(), durations.end()), 100) << command << ": " << value;
    EXPECT_LT(*std::max_element(durations.begin(), durations.end()), 2000) << command << ": " << value;
  }
  // The window keeps painting all along (a frozen one paints nothing for 25 s).
  EXPECT_GE(value["frames"].get<int>(), 5) << value;
  EXPECT_LT(value["longestGap"].get<double>(), 3000) << value;

  // The bus goes on: what waited for it is delivered, in order.
  ASSERT_TRUE(notifications.wait_for_notifications(3, generous_limit()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(notifications.notifications()[i].body, "caller " + std::to_string(i));
  ASSERT_TRUE(launcher.wait_for_updates(3, generous_limit()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(launcher.updates()[i].count, i + 1);
}

// A session bus that goes away (its daemon ended) closes the shell's
// connection: the call in the window goes on, and its commands still answer.
TEST_F(PageCommands, ASessionBusThatGoesAwayEndsNeitherTheShellNorItsCommands) {
  leave_the_window();
  end_session_bus();
  const json outcome = run(R"js(
    const since = performance.now();
    const frames = [];
    await new Promise((resolve) => {
      const tick = (time) => { frames.push(time); time - since < 2000 ? requestAnimationFrame(tick) : resolve(); };
      requestAnimationFrame(tick);
    });
    await window.__WEFT__.invoke('notify', { title: 'Call', body: 'after the bus' });
    await window.__WEFT__.invoke('set_badge', { count: 2 });
    return frames.length;)js");
  ASSERT_EQ(outcome["ok"], true) << outcome << "\n" << shell.standard_error();
  EXPECT_GE(outcome["value"].get<int>(), 5) << "the page stopped painting";
  EXPECT_FALSE(shell.wait_for_exit(1s)) << "the shell ended with the bus: " << shell.standard_error();
}

TEST_F(PageCommands, BadArgumentsAndUnknownCommandsAreRejectedWithTheirErrors) {
  const struct {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"set_badge", {{"count", "7"}},
       "invalid args `count` for command `set_badge`: invalid type: string \"7\", expected i64"},
      // Page script writes 2.0 as 2, so a fraction stands for the non-integers here.
      {"set_badge", {{"count", 2.5}},
       "invalid args `count` for command `set_badge`: invalid type: floating point `2.5`, expected i64"},
      {"notify", {{"body", "b"}}, "invalid args `title` for command `notify`: command notify missing required key title"},
      {"Notify", json::object(), "Command Notify not found"},
      {"set-badge", {{"count", 1}}, "Command set-badge not found"},
      {"plugin:notification|notify", {{"title", "t"}}, "Command plugin:notification|notify not allowed by ACL"},
  };
  for (const auto& c : cases) {
    const json answer = invoke(c.command, c.args);
    EXPECT_EQ(answer["ok"], false) << c.command << ": " << answer;
    EXPECT_EQ(answer.value("error", ""), c.error) << c.command;
  }
}

TEST_F(PageCommands, TheServicesPageScriptsAchieveNothingOnTheServersPage) {
  leave_the_window();
  const json answer = run(R"js(
    const outcome = {};
    outcome.alert = typeof window.alert('hello');
    try { await window.confirm('sure?'); outcome.confirm = 'resolved'; } catch (e) { outcome.confirm = String(e); }
    try { await Notification.requestPermission(); outcome.permission = 'granted?'; }
    catch (e) { outcome.permission = String(e); }
    outcome.state = Notification.permission;
    new Notification('from the page', { body: 'never shown' });
    const link = Object.assign(document.createElement('a'), { href: 'https://example.invalid/x', target: '_blank' });
    document.body.append(link);
    outcome.clickAllowed = link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
    return outcome;)js");
  ASSERT_EQ(answer["ok"], true) << answer;
  const json& outcome = answer["value"];
  EXPECT_EQ(outcome["alert"], "undefined") << "alert returns at once, showing nothing";
  EXPECT_EQ(outcome["confirm"], "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ(outcome["permission"], "Command plugin:notification|request_permission not allowed by ACL");
  EXPECT_EQ(outcome["state"], "default");
  EXPECT_EQ(outcome["clickAllowed"], false) << "the opener's script takes the click";
  EXPECT_FALSE(notifications.wait_for_notifications(1, 1500ms));
  EXPECT_EQ(display.windows_titled(title).size(), 1u) << "something opened a window";
}

TEST_F(PageCommands, PagesOfOtherOriginsAndFramesCannotCallTheCommands) {
  standin::Server other_host({.public_host = "127.0.0.1"});

  // A cross-origin frame inside the allowed page has no way to the bridge.
  send_page_to(server, "start", "'/page/framed?frame=' + encodeURIComponent('" + other_host.origin() + "/page/inner')");
  ASSERT_TRUE(page_reported(server, "framed"));
  ASSERT_TRUE(page_reported(other_host, "inner"));
  const json frame = run_in_page(
      other_host, "inner",
      "let parentBridge; try { parentBridge = typeof window.top.__WEFT__; } catch (e) { parentBridge = 'blocked'; }"
      "return [typeof window.__WEFT__, parentBridge, typeof window.webkit?.messageHandlers?.ipc];");
  ASSERT_EQ(frame["ok"], true) << frame;
  EXPECT_EQ(frame["value"], json::array({"undefined", "blocked", "undefined"}));

  // A top-level page of another host is refused. (Plain-http pages never load
  // in the shell: they go to the system's default handler.)
  send_page_to(server, "framed", json(other_host.origin() + "/page/foreign").dump());
  EXPECT_TRUE(page_reported(other_host, "foreign"));
  const json call =
      run_in_page(other_host, "foreign", "return await window.__WEFT__.invoke('notify', {title: 't', body: 'b'})");
  EXPECT_EQ(call.value("error", ""), refused_notify) << call;
}

}  // namespace
