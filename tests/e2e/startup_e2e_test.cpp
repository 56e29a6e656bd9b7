// Launching the shell: the hidden main window, its first show, what the server
// and its pages see, and a start-up that must fail.
#include <gtest/gtest.h>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
const std::string desktop_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) WexoDesktop";

std::optional<json> report_of(const standin::Server& server, const std::string& page) {
  for (const json& report : server.reports()) {
    if (report.value("page", "") == page) return report;
  }
  return std::nullopt;
}

TEST(Startup, KeepsTheWindowHiddenUntilTheFirstPageHasLoadedThenShowsAndFocusesIt) {
  standin::Server server({.start_page_delay = 1500ms});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}));
  Display display;

  // The server holds its answer: the window must stay hidden meanwhile. (Checked
  // early, well before the delayed show that starts with setup.)
  ASSERT_TRUE(server.wait_for_request("/", 20s)) << shell.standard_error();
  EXPECT_FALSE(display.viewable_window_titled(title)) << "shown while the first page was still loading";
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(display.viewable_window_titled(title)) << "shown while the first page was still loading";

  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 10s));
  const WindowInfo window = *display.viewable_window_titled(title);
  EXPECT_EQ(window.width, 1440);
  EXPECT_EQ(window.height, 900);
  // Only the page-load show activates the window; the delayed show does not.
  EXPECT_TRUE(wait_until([&] { return display.input_focus() == window.id; }, 2s));

  ASSERT_TRUE(server.wait_for_report([](const json& r) { return r.value("page", "") == "start"; }, 10s));
  const std::filesystem::path shot = artifacts_folder() / "startup-start-page.png";
  // The first frame reaches the screen a moment after the page has run its script.
  EXPECT_TRUE(wait_until([&] { return screenshot(shot) && distinct_colours(shot) > 8; }, 10s))
      << "the screen looks blank: " << shot;
}

TEST(Startup, PresentsTheDesktopUserAgentAndSetsTheSchemeGlobalInTheMainFrameOnly) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}, "viduroded"));

  ASSERT_TRUE(server.wait_for_report([](const json& r) { return r.value("page", "") == "frame"; }, 20s))
      << shell.standard_error();
  ASSERT_TRUE(server.wait_for_report([](const json& r) { return r.value("page", "") == "start"; }, 5s));

  for (const standin::Request& request : server.requests()) {
    if (request.path == "/" || request.path == "/frame") {
      EXPECT_EQ(request.user_agent, desktop_user_agent) << request.path;
    }
  }
  const json start = *report_of(server, "start");
  EXPECT_EQ(start["top"], true);
  EXPECT_EQ(start["desktopScheme"], "viduroded");
  EXPECT_EQ(start["serverUrl"], nullptr) << "the server URL global belongs to local pages only";

  const json frame = *report_of(server, "frame");
  EXPECT_EQ(frame["top"], false);
  EXPECT_EQ(frame["desktopScheme"], nullptr) << "initialization scripts must not run in frames";
}

TEST(Startup, ShowsTheWindowThreeSecondsAfterSetupWhenTheServerIsSlow) {
  standin::Server server({.start_page_delay = 60s});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}));
  Display display;

  ASSERT_TRUE(server.wait_for_request("/", 20s)) << shell.standard_error();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(display.viewable_window_titled(title));
  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 6s))
      << "the delayed show did not happen";
  EXPECT_FALSE(shell.wait_for_exit(0ms)) << "the shell ended: " << shell.standard_error();
}

TEST(Startup, EndsWithoutAWindowWhenTheServerUrlIsNotAUrl) {
  ShellProcess shell(flavors_document("not a url", {"localhost"}));
  Display display;

  bool window_seen = false;
  std::optional<int> status;
  wait_until([&] {
    window_seen = window_seen || !display.windows_titled(title).empty();
    return (status = shell.wait_for_exit(0ms)).has_value();
  }, 30s);
  ASSERT_TRUE(status) << "the shell kept running";
  EXPECT_NE(*status, 0);
  EXPECT_FALSE(window_seen);
  EXPECT_NE(shell.standard_error().find("Failed to setup app: "), std::string::npos) << shell.standard_error();
}

}  // namespace
