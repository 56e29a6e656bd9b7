// The notification service and the launcher badge against in-process peers on
// a private session bus: what reaches the notification server, which of its
// signals reach the listeners, and what a dock hears of the badge.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "dbus_doubles.h"
#include "harness.h"
#include "weft/services.h"

namespace {

using namespace std::chrono_literals;
using e2e::generous_limit;
using e2e::LauncherEntryRecorder;
using e2e::NotificationServerDouble;
using weft::Json;

// Passed to the service and expected back unchanged as the app_name the notification server
// receives.
constexpr const char* product_name = "Wexo World";
constexpr const char* application_id = "example.wexo.desktop";

// The service's bus replies and signals arrive in the default main context,
// which nothing runs in a test unless the test does.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = generous_limit()) {
  // The deadline is fixed once, so the limit covers the whole wait, not each round.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // With may_block FALSE an iteration never waits; it returns TRUE while it dispatched
    // something, so this loop drains every pending reply and signal before `done` is checked
    // again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Checking again straight after draining means an answer that arrives just before the deadline
    // counts as success, not as a timeout.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short sleep keeps the loop from spinning while the bus is quiet.
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Starts from new_notification so each payload gets a fresh id. Given "New message", the body
// becomes "body of New message", which the first test expects. `data` goes into extra under "wexo"
// even when it is null.
weft::NotificationPayload payload(weft::NotificationService& service, std::string title, Json data) {
  weft::NotificationPayload shown = weft::new_notification(service);
  shown.title = std::move(title);
  // Reads shown.title rather than the parameter, which has already been moved from.
  shown.body = "body of " + shown.title;
  shown.extra.emplace("wexo", std::move(data));
  return shown;
}

// Sends ActionInvoked from a peer of its own, which does not own the server's
// name, and waits until the bus has routed it.
void emit_action_as_impostor(std::uint32_t id, const char* key) {
  GError* error = nullptr;
  // Resolves the same session bus the service and the doubles use.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // ASSERT in a void helper only returns from the helper; the calling test goes on, but its
  // expectations then fail.
  ASSERT_TRUE(address) << error->message;
  // The message-bus flag makes this connection register with the bus and get a unique name of its
  // own. Its signals therefore carry a sender other than the name's owner.
  GDBusConnection* impostor = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_TRUE(impostor) << error->message;
  // No destination is given, so the signal is broadcast with the same path, interface, member and
  // (us) shape that a real server's ActionInvoked uses.
  EXPECT_TRUE(g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "ActionInvoked",
                                            g_variant_new("(us)", id, key), nullptr));
  // The bus handles a connection's messages in order: once it answers, the signal has been routed.
  GVariant* reply = g_dbus_connection_call_sync(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  EXPECT_TRUE(reply);
  if (reply) g_variant_unref(reply);
  // Closes and releases this private connection so each call leaves no peer behind.
  g_dbus_connection_close_sync(impostor, nullptr, nullptr);
  g_object_unref(impostor);
}

// Shows the notification and pumps the main context until the server has answered; the outcome.
std::optional<weft::Result<void>> show_and_wait(weft::NotificationService& service,
                                                weft::NotificationPayload shown) {
  // Stays empty if the server never answers within the pump's limit; callers see that as a missing
  // outcome.
  std::optional<weft::Result<void>> outcome;
  // The callback writes into the local `outcome`; it is dispatched from the main context while the
  // pump below runs.
  weft::show_notification(service, std::move(shown), [&](weft::Result<void> result) { outcome = std::move(result); });
  pump_until([&] { return outcome.has_value(); });
  return outcome;
}

// Checks the exact Notify arguments the server double records for one notification.
TEST(NotificationService, ShowsTheNotificationThroughTheServerWithTheApplicationsIdentity) {
  NotificationServerDouble server;
  weft::NotificationService service(product_name, application_id);

  const auto outcome = show_and_wait(service, payload(service, "New message", Json{{"room", 7}}));
  ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().message : "no answer");

  ASSERT_TRUE(server.wait_for_notifications(1, generous_limit()));
  const e2e::Notified notified = server.notifications().front();
  EXPECT_EQ(notified.app_name, product_name);
  // 0 asks for a new notification rather than replacing an existing one.
  EXPECT_EQ(notified.replaces_id, 0u);
  EXPECT_EQ(notified.app_icon, "");
  EXPECT_EQ(notified.summary, "New message");
  EXPECT_EQ(notified.body, "body of New message");
  // Actions come in key and label pairs: one "default" action, labelled "Open".
  EXPECT_EQ(notified.actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(notified.hints, (std::map<std::string, std::string>{{"desktop-entry", application_id}}));
  // -1 leaves the expiry to the server, as the notification specification defines.
  EXPECT_EQ(notified.expire_timeout, -1);
}

// No NotificationServerDouble is created here, so no peer owns the server's name. The service must
// still answer, with an error.
TEST(NotificationService, FailsWithoutANotificationServerOnTheBus) {
  weft::NotificationService service(product_name, application_id);
  const auto shown = show_and_wait(service, payload(service, "Nobody listens", nullptr));
  ASSERT_TRUE(shown.has_value()) << "no outcome";
  ASSERT_FALSE(shown->ok());
  EXPECT_NE(shown->error().message.find("no notification server"), std::string::npos) << shown->error().message;
}

// The double advertises the given capabilities. In the second case each &, < and > is escaped, and
// the "&amp;" already in the body becomes "&amp;amp;" because its & is escaped again.
TEST(NotificationService, EscapesTheBodyOnlyForServersThatReadItAsMarkup) {
  const std::string body = "Tom & Jerry <b>not bold</b> a > b &amp;";
  const struct {
    std::vector<std::string> capabilities;
    std::string shown_body;
  } cases[] = {
      {{"actions", "body"}, body},
      {{"actions", "body", "body-markup"}, "Tom &amp; Jerry &lt;b&gt;not bold&lt;/b&gt; a &gt; b &amp;amp;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.capabilities));
    NotificationServerDouble server(c.capabilities);
    weft::NotificationService service(product_name, application_id);
    auto shown = weft::new_notification(service);
    shown.title = "A <title> & more";
    shown.body = body;
    const auto outcome = show_and_wait(service, shown);
    ASSERT_TRUE(outcome && outcome->ok());
    ASSERT_TRUE(server.wait_for_notifications(1, generous_limit()));
    EXPECT_EQ(server.notifications().front().body, c.shown_body);
    EXPECT_EQ(server.notifications().front().summary, "A <title> & more") << "the summary is never markup";
  }
}

// Two notifications are clicked, only the first with an activation token. The second response must
// not inherit the first's token.
TEST(NotificationService, HandsAClicksActivationTokenToTheListeners) {
  NotificationServerDouble server;
  weft::NotificationService service(product_name, application_id);
  std::vector<weft::NotificationAction> heard;
  weft::add_notification_listener(service, [&](const weft::NotificationAction& action) { heard.push_back(action); });

  for (const char* title : {"with token", "without token"}) {
    ASSERT_TRUE(show_and_wait(service, payload(service, title, nullptr)));
  }
  ASSERT_TRUE(server.wait_for_notifications(2, generous_limit()));
  const auto shown = server.notifications();
  server.invoke_action(shown[0].id, "default", "token-for-the-first");
  server.invoke_action(shown[1].id, "default");
  ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard[0].payload->title, "with token");
  EXPECT_EQ(heard[0].activation_token, "token-for-the-first");
  EXPECT_EQ(heard[1].payload->title, "without token");
  EXPECT_EQ(heard[1].activation_token, std::nullopt) << "a token is used for its own notification only";
}

// An id is 32 lowercase hex characters, and a new payload starts with empty title, body and extra.
TEST(NotificationService, GivesEachNotificationAFreshRandomIdentifier) {
  weft::NotificationService service(product_name, application_id);
  const auto first = weft::new_notification(service);
  const auto second = weft::new_notification(service);
  EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9a-f]{32}"))) << first.id;
  EXPECT_NE(first.id, second.id);
  EXPECT_TRUE(first.title.empty() && first.body.empty() && first.extra.empty());
}

// What the server (or an impostor) sends about notification "A" before the user
// clicks notification "B", and which responses the listeners hear before B's.
struct ServerSignal {
  // The three kinds are replayed by the switch in the test: a click, a close and a forged click.
  enum Kind { action, closed, impostor_action } kind;
  std::string target;  // "A", or "unknown" for an id the service never showed
  std::string key;     // the action key
  // 2 is the specification's "dismissed by the user" reason; the UnknownIdIsIgnored case uses 1.
  std::uint32_t reason = 2;
};

// Reduces a heard action to its id and title, so whole sequences compare with the defaulted ==.
struct Heard {
  std::string action_id;
  std::string title;
  bool operator==(const Heard&) const = default;
};

struct ResponseCase {
  const char* name;
  std::vector<ServerSignal> signals;
  std::vector<Heard> heard_before_b;
};

// Lets gtest print a failing case by its name.
void PrintTo(const ResponseCase& response_case, std::ostream* out) { *out << response_case.name; }

class NotificationResponses : public testing::TestWithParam<ResponseCase> {};

TEST_P(NotificationResponses, ReachTheListenersOnlyForShownNotificationsFromTheServer) {
  NotificationServerDouble server;
  weft::NotificationService service(product_name, application_id);

  // The nested array and the non-ASCII text check that extra comes back to the listener unchanged.
  const Json data_a = {{"thread", "t-42"}, {"unread", {1, 2, 3}}, {"text", "h\u00e9llo \u2603"}};
  const auto shown_a = payload(service, "A", data_a);
  const auto shown_b = payload(service, "B", Json("b-data"));

  std::vector<weft::NotificationAction> heard;
  int second_listener_calls = 0;
  // Both listeners run on the test thread, because the responses are dispatched only while
  // pump_until iterates the main context.
  const auto test_thread = std::this_thread::get_id();
  weft::add_notification_listener(service, [&](const weft::NotificationAction& action) {
    EXPECT_EQ(std::this_thread::get_id(), test_thread) << "listener called off the main context";
    heard.push_back(action);
  });
  // Counts calls, so the test can check that every response reaches both listeners.
  weft::add_notification_listener(service, [&](const weft::NotificationAction&) { ++second_listener_calls; });

  ASSERT_TRUE(show_and_wait(service, shown_a));
  ASSERT_TRUE(show_and_wait(service, shown_b));
  ASSERT_TRUE(server.wait_for_notifications(2, generous_limit()));
  // 999 is an id the double never issued, for the "unknown" target. The real ids are keyed by
  // summary, which equals the title because the summary is never escaped.
  std::map<std::string, std::uint32_t> ids{{"unknown", 999}};
  for (const auto& notified : server.notifications()) ids[notified.summary] = notified.id;

  for (const ServerSignal& signal : GetParam().signals) {
    switch (signal.kind) {
      case ServerSignal::action:
        server.invoke_action(ids.at(signal.target), signal.key);
        break;
      case ServerSignal::closed:
        server.close(ids.at(signal.target), signal.reason);
        break;
      case ServerSignal::impostor_action:
        emit_action_as_impostor(ids.at(signal.target), signal.key.c_str());
        break;
    }
  }
  // Signals from one sender arrive in order: once B's click is heard, every
  // signal above has been handled.
  server.invoke_action(ids.at("B"), "default");
  // The payload check guards against a response heard without one before its title is read.
  ASSERT_TRUE(pump_until([&] { return !heard.empty() && heard.back().payload && heard.back().payload->title == "B"; }))
      << heard.size() << " responses heard";

  std::vector<Heard> summary;
  for (const auto& action : heard) {
    ASSERT_TRUE(action.payload.has_value()) << action.action_id;
    summary.push_back({action.action_id, action.payload->title});
  }
  // Every case ends with B's "default" click, which listeners hear as "tap".
  std::vector<Heard> expected = GetParam().heard_before_b;
  expected.push_back({"tap", "B"});
  EXPECT_EQ(summary, expected);
  EXPECT_EQ(second_listener_calls, static_cast<int>(heard.size()));

  // Each heard payload must be the one that was shown, matched by title: same id, body and extra.
  for (const auto& action : heard) {
    const auto& original = action.payload->title == "A" ? shown_a : shown_b;
    EXPECT_EQ(action.payload->id, original.id);
    EXPECT_EQ(action.payload->body, original.body);
    EXPECT_EQ(action.payload->extra, original.extra);
  }
}

// A click releases A's payload, so a second click is dropped. Another action key keeps it, and
// Closed releases it. Ids never shown are dropped, and signals from a sender not owning the
// server's name are not believed.
INSTANTIATE_TEST_SUITE_P(
    Signals, NotificationResponses,
    testing::Values(
        ResponseCase{"ClickIsATapWithThePayload", {{ServerSignal::action, "A", "default"}}, {{"tap", "A"}}},
        ResponseCase{"SecondClickIsIgnored",
                     {{ServerSignal::action, "A", "default"}, {ServerSignal::action, "A", "default"}},
                     {{"tap", "A"}}},
        ResponseCase{"OtherActionKeepsThePayload",
                     {{ServerSignal::action, "A", "reply"}, {ServerSignal::action, "A", "default"}},
                     {{"reply", "A"}, {"tap", "A"}}},
        ResponseCase{"ClosedReleasesThePayload",
                     {{ServerSignal::closed, "A", "", 2}, {ServerSignal::action, "A", "default"}},
                     {}},
        ResponseCase{"UnknownIdIsIgnored",
                     {{ServerSignal::action, "unknown", "default"}, {ServerSignal::closed, "unknown", "", 1}},
                     {}},
        ResponseCase{"ImpostorIsNotBelieved", {{ServerSignal::impostor_action, "A", "default"}}, {}}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

// A missing count is sent as 0 with count-visible false. 2^40 checks that the count travels as a
// 64-bit value.
TEST(LauncherEntry, BroadcastsTheCountOrItsAbsenceForTheApplication) {
  LauncherEntryRecorder dock;
  struct Case {
    std::optional<std::int64_t> count;
    std::int64_t shown_count;
    bool visible;
  };
  const std::vector<Case> cases = {{7, 7, true}, {9999, 9999, true}, {std::int64_t{1} << 40, std::int64_t{1} << 40, true},
                                   {std::nullopt, 0, false}};
  // All four updates are queued before any pumping; the test checks they go out in call order.
  for (const Case& c : cases) weft::update_launcher_entry(application_id, c.count);

  // Sent from the main context once the bus is reached; the dock hears them in order.
  ASSERT_TRUE(pump_until([&] { return dock.updates().size() >= cases.size(); }));
  const auto updates = dock.updates();
  // Exactly four are required, so no update may be duplicated or dropped.
  ASSERT_EQ(updates.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(updates[i].app_uri, "application://example.wexo.desktop.desktop");
    EXPECT_EQ(updates[i].count, cases[i].shown_count);
    EXPECT_EQ(updates[i].count_visible, cases[i].visible);
    // The object path ends in a number, and every update must use the same one.
    EXPECT_TRUE(std::regex_match(updates[i].object_path, std::regex("/com/canonical/unity/launcherentry/[0-9]+")))
        << updates[i].object_path;
    EXPECT_EQ(updates[i].object_path, updates.front().object_path);
  }
}

}  // namespace
