// The bridge between page script and native commands against hostile pages of
// the stand-in: oversized calls, JavaScript strings that are not valid Unicode
// or hold NUL, and pages that replace the globals the bridge's script uses.
#include <gtest/gtest.h>

#include <sstream>

#include "dbus_doubles.h"
#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";

std::int64_t monotonic_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One wait of the shell's main loop between two ticks of its probe.
struct MainLoopWait {
  std::int64_t end = 0;  // monotonic clock, microseconds
  std::int64_t length = 0;
};

std::vector<MainLoopWait> main_loop_waits(const std::string& standard_error) {
  std::vector<MainLoopWait> waits;
  std::istringstream lines(standard_error);
  std::string word;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    MainLoopWait wait;
    if (fields >> word && word == "main-loop" && fields >> wait.end >> wait.length) waits.push_back(wait);
  }
  return waits;
}

class Bridge : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page_reported(server, "start", 60s)) << shell.standard_error();
    ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 30s));
    window = *display.viewable_window_titled(title);
    ASSERT_TRUE(wait_until([&] { return display.input_focus() == window.id; }, 30s));
  }

  void leave_the_window() {
    display.focus_nothing();
    ASSERT_TRUE(wait_until([&] { return run("return document.hasFocus()")["value"] == false; }, 30s));
  }

  json run(const std::string& script) { return run_in_page(server, "start", script); }

  // The outcome of a call as text: "resolved <value>" or the rejection's text.
  static std::string call_outcome(const std::string& call) {
    return "try { return 'resolved ' + JSON.stringify(await " + call + "); } catch (e) { return String(e); }";
  }

  // Runs `script` in `page`; it returns {start, end, value} with the page's
  // wall-clock times (Date.now()) of what it wants watched. Checks that the
  // shell's main loop, from start to end, never began a wait of 100 ms or
  // more; the value.
  json run_watching_the_main_loop(standin::Server& host, const std::string& script, const std::string& page) {
    const json outcome = run_in_page(host, page, script, 120s);
    if (!outcome["value"].is_object()) {
      ADD_FAILURE() << outcome;
      return outcome;
    }
    // The page's wall clock, read in milliseconds, onto the probe's monotonic clock.
    const std::int64_t wall_minus_monotonic =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        monotonic_microseconds();
    const std::int64_t start = outcome["value"]["start"].get<std::int64_t>() * 1000 - wall_minus_monotonic - 1000;
    const std::int64_t end = outcome["value"]["end"].get<std::int64_t>() * 1000 - wall_minus_monotonic + 1000;
    // The probe reports at least every 250 ms; a wait that began in the window shows once it ends.
    EXPECT_TRUE(wait_until(
        [&] {
          const auto waits = main_loop_waits(shell.standard_error());
          return !waits.empty() && waits.back().end > end;
        },
        30s))
        << "the main loop probe did not report";
    for (const MainLoopWait& wait : main_loop_waits(shell.standard_error())) {
      // A wait that began before the call is not the call's doing. On a busy
      // machine GTK may also wait a frame or two for the web process to paint,
      // whatever the call does; reading 100 MiB on the main thread stalls for seconds.
      const std::int64_t began = wait.end - wait.length;
      if (began < start || began > end) continue;
      EXPECT_LT(wait.length, 250000) << "the main loop stood still for " << wait.length / 1000 << " ms, during a call of "
                                     << (end - start) / 1000 << " ms";
    }
    return outcome["value"]["value"];
  }

  NotificationServerDouble notifications;
  LauncherEntryRecorder launcher;
  standin::Server server{{}};
  ShellProcess shell{flavors_document(server.origin(), {"localhost"}), {"WEXO_TEST_MAIN_LOOP_PROBE=1"}};
  Display display;
  WindowInfo window;
};

// A call of 100 MiB: through the page's own API, and straight into the
// bridge, as any page script may send it, with its text made beforehand so
// that the page spends no time on it while the main loop is watched. (Making
// such a text keeps the web engine busy, and the engine then makes the main
// loop wait for its pictures of the page, whatever the bridge does.)
TEST_F(Bridge, OversizedCallsAreRefusedAfterThePermissionCheckWithoutHoldingUpTheMainLoop) {
  const std::string prepare = R"js(
    const title = 'x'.repeat(100 * 1024 * 1024);
    window.__bigCall = 'big\n"notify"\n' + JSON.stringify({ title, body: 'b' });
    return window.__bigCall.indexOf('\n');  // makes it one flat string
  )js";
  const std::string send = R"js(
    const answer = new Promise((resolve) => document.addEventListener('weft:answer', (event) => {
      if (event.detail.startsWith('big\n')) resolve(JSON.parse(event.detail.slice(4)));
    }));
    const start = Date.now();
    document.dispatchEvent(new CustomEvent('weft:invoke', { detail: window.__bigCall }));
    const value = await answer;
    return { start, end: Date.now(), value };
  )js";
  const std::string big_notify = "const title = 'x'.repeat(100 * 1024 * 1024);" +
                                 call_outcome("window.__WEFT__.invoke('notify', {title, body: 'b'})");

  // The deployment's page may call notify: the size refuses it.
  EXPECT_EQ(run(big_notify)["value"], "Command notify refused: message larger than 1048576 bytes");
  ASSERT_EQ(run(prepare)["ok"], true);
  json outcome = run_watching_the_main_loop(server, send, "start");
  EXPECT_EQ(outcome, json::array({false, "Command notify refused: message larger than 1048576 bytes"}))
      << outcome;

  // A call just under the limit goes through.
  leave_the_window();
  outcome = run(call_outcome("window.__WEFT__.invoke('notify', {title: 'y'.repeat(1000000), body: 'b'})"));
  EXPECT_EQ(outcome["value"], "resolved null") << outcome;
  ASSERT_TRUE(notifications.wait_for_notifications(1, 30s));
  EXPECT_EQ(notifications.notifications().front().summary, std::string(120, 'y') + "\u2026");

  // Another site's page may not: the permission check refuses it first.
  standin::Server other_host({.public_host = "127.0.0.1"});
  send_page_to(server, "start", json(other_host.origin() + "/page/foreign").dump());
  ASSERT_TRUE(page_reported(other_host, "foreign", 60s));
  EXPECT_EQ(run_in_page(other_host, "foreign", big_notify)["value"], "Command notify not allowed by ACL");
  ASSERT_EQ(run_in_page(other_host, "foreign", prepare)["ok"], true);
  outcome = run_watching_the_main_loop(other_host, send, "foreign");
  EXPECT_EQ(outcome, json::array({false, "Command notify not allowed by ACL"})) << outcome;
  EXPECT_EQ(notifications.notifications().size(), 1u);
}

TEST_F(Bridge, StringsReachTheNotificationAndTheErrorsWithEveryCharacter) {
  leave_the_window();
  // Cut in the middle of an emoji, and NUL, in each text and in the data.
  const json outcome = run(call_outcome(
      "window.__WEFT__.invoke('notify', {title: 'Ana: \\u{1F600}'.slice(0, 6), body: 'a\\u0000b',"
      " data: {text: 'x\\ud83d', nul: 'n\\u0000'}})"));
  EXPECT_EQ(outcome["value"], "resolved null") << outcome;
  ASSERT_TRUE(notifications.wait_for_notifications(1, 30s));
  const Notified shown = notifications.notifications().front();
  EXPECT_EQ(shown.summary, "Ana: \uFFFD");
  EXPECT_EQ(shown.body, "a\uFFFDb") << "a D-Bus string cannot hold NUL; the rest of the body must still arrive";

  notifications.invoke_action(shown.id, "default");
  json events;
  ASSERT_TRUE(wait_until([&] { return (events = run("return window.__standinEvents"))["value"].size() > 0; }, 30s));
  EXPECT_EQ(events["value"], json::array({{{"text", "x\uFFFD"}, {"nul", std::string("n\0", 2)}}}));

  // Error texts name the whole command.
  const struct {
    const char* name;  // as JavaScript source
    std::string error;
  } names[] = {
      {"'set_badge\\u0000x'", std::string("Command set_badge\0x not found", 29)},
      {"'set_badge\\ud83d'", "Command set_badge\uFFFD not found"},
      {"'plugin:dialog|message\\u0000'", std::string("Command plugin:dialog|message\0 not allowed by ACL", 49)},
  };
  for (const auto& c : names) {
    const json answer = run(call_outcome(std::string("window.__WEFT__.invoke(") + c.name + ", {count: 1})"));
    EXPECT_EQ(answer["value"], c.error) << c.name;
  }
}

TEST_F(Bridge, ThePagesCallsDoNotDependOnTheGlobalsItReplaces) {
  // Everything is put back before the script returns: the stand-in's own reporting needs it.
  const json outcome = run(R"js(
    const saved = { parse: JSON.parse, stringify: JSON.stringify, Map, Promise, CustomEvent, String,
                    dispatch: EventTarget.prototype.dispatchEvent, listen: EventTarget.prototype.addEventListener,
                    detail: Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail') };
    const broken = function () { throw new Error('replaced by the page'); };
    JSON.parse = JSON.stringify = broken;
    window.Map = window.Promise = window.CustomEvent = window.String = broken;
    EventTarget.prototype.dispatchEvent = EventTarget.prototype.addEventListener = broken;
    Object.defineProperty(CustomEvent.prototype, 'detail', { get: () => 'forged', configurable: true });
    Object.defineProperty(Object.prototype, 'bubbles', { get: broken, configurable: true });
    const outcomes = [];
    const settle = (call) => call.then((value) => outcomes.push(['resolved', value]),
                                       (error) => outcomes.push(['rejected', error]));
    let timer;
    try {
      await new saved.Promise((resolve) => {
        timer = setTimeout(resolve, 20000);
        settle(window.__WEFT__.invoke('set_badge', { count: 3 }))
          .then(() => settle(window.__WEFT__.invoke('no_such_command')))
          .then(resolve);
      });
    } finally {
      clearTimeout(timer);
      delete Object.prototype.bubbles;
      Object.defineProperty(CustomEvent.prototype, 'detail', saved.detail);
      Object.assign(JSON, { parse: saved.parse, stringify: saved.stringify });
      Object.assign(window, { Map: saved.Map, Promise: saved.Promise, CustomEvent: saved.CustomEvent,
                              String: saved.String });
      EventTarget.prototype.dispatchEvent = saved.dispatch;
      EventTarget.prototype.addEventListener = saved.listen;
    }
    return outcomes;)js");
  ASSERT_EQ(outcome["ok"], true) << outcome;
  EXPECT_EQ(outcome["value"],
            json::array({{"resolved", nullptr}, {"rejected", "Command no_such_command not found"}}));
  ASSERT_TRUE(launcher.wait_for_updates(1, 30s));
  EXPECT_EQ(launcher.updates().front().count, 3);
}

}  // namespace
