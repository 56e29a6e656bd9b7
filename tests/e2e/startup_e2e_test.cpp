// Launching the shell: the hidden main window, its first show, what the server
// and its pages see, and a start-up that must fail.
#include <gtest/gtest.h>

#include <memory>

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

// The server holds its answer to "/" until the test opens the gate.
struct HeldStartPage {
  HeldStartPage()
      : server({.on_request = [gate = gate](const standin::Request& request) {
          if (request.path == "/") gate->wait();
        }}) {}
  // Opened before the server stops, which waits for the held answer.
  ~HeldStartPage() { gate->open(); }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  standin::Server server;
};

TEST(Startup, WhileTheFirstPageLoadsShowsTheWindowThreeSecondsAfterSetupUnfocusedThenTheLoadFocusesIt) {
  HeldStartPage held;
  ShellProcess shell(flavors_document(held.server.origin(), {"localhost"}));
  Display display;

  const auto setup = shell.setup_began();
  ASSERT_TRUE(setup) << shell.standard_error();
  std::optional<WindowInfo> window;
  ASSERT_TRUE(wait_until([&] { return (window = display.viewable_window_titled(title)).has_value(); }))
      << "the delayed show did not happen: " << shell.standard_error();
  const auto shown_after = std::chrono::steady_clock::now() - *setup;
  EXPECT_GE(shown_after, 3s) << "shown while the first page was still loading";
  // Setup's own work and the event loop under load come on top of the 3 s.
  EXPECT_LE(shown_after, 3s + scaled(10s)) << "shown late";
  EXPECT_EQ(window->width, 1440);
  EXPECT_GT(window->height, 900) << "the page's 900 lie under the menu bar";
  EXPECT_FALSE(wait_until([&] { return display.input_focus() == window->id; }, 1500ms))
      << "the delayed show took the input focus";

  held.gate->open();
  EXPECT_TRUE(wait_until([&] { return display.input_focus() == window->id; }))
      << "the finished load did not focus the window";
  EXPECT_FALSE(shell.wait_for_exit(0ms)) << "the shell ended: " << shell.standard_error();
}

TEST(Startup, TheFinishedFirstLoadShowsAndFocusesTheWindowWithThePage) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}));
  Display display;

  ASSERT_TRUE(page_reported(server, "start")) << shell.standard_error();
  std::optional<WindowInfo> window;
  ASSERT_TRUE(wait_until([&] { return (window = display.viewable_window_titled(title)).has_value(); }));
  // Only the page-load show focuses the window (the delayed show does not, see above).
  EXPECT_TRUE(wait_until([&] { return display.input_focus() == window->id; }));

  const std::filesystem::path shot = artifacts_folder() / "startup-start-page.png";
  // The first frame reaches the screen a moment after the page has run its script.
  EXPECT_TRUE(wait_until([&] { return screenshot(shot) && distinct_colours(shot) > 8; }))
      << "the screen looks blank: " << shot;
}

TEST(Startup, PresentsTheDesktopUserAgentAndSetsTheSchemeGlobalInTheMainFrameOnly) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}, "viduroded"));

  ASSERT_TRUE(page_reported(server, "frame")) << shell.standard_error();
  ASSERT_TRUE(page_reported(server, "start"));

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

// Every start-up failure ends the process with status 101 and a message on
// standard error, before any window exists.
TEST(Startup, FailuresEndWithStatus101AndTheirMessageWithoutAWindow) {
  const struct {
    const char* name;
    std::string server_url;
    std::vector<std::string> environment;
    const char* message;
    bool runs_setup;
  } cases[] = {
      {"a server URL that is not a URL", "not a url", {}, "Failed to setup app: ", true},
      {"a context that fails to build",
       "https://localhost:1",
       {"WEXO_TEST_FAIL=context"},
       "the generated application context panicked during its creation",
       false},
      {"a menu that fails to build",
       "https://localhost:1",
       {"WEXO_TEST_FAIL=menu"},
       "error while running Wexo desktop: the test build's menu cannot be built",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellProcess shell(flavors_document(c.server_url, {"localhost"}), c.environment);
    Display display;

    bool window_seen = false;
    std::optional<int> status;
    wait_until([&] {
      window_seen = window_seen || !display.windows_titled(title).empty();
      return (status = shell.wait_for_exit(0ms)).has_value();
    });
    ASSERT_TRUE(status) << "the shell kept running";
    const std::string errors = shell.standard_error();
    EXPECT_EQ(*status, 101) << errors;
    EXPECT_FALSE(window_seen);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_EQ(errors.find("wexo-test: setup began") != std::string::npos, c.runs_setup) << errors;
  }
}

TEST(Startup, EndsWithStatus101AndGtksReasonWithoutADisplay) {
  // A display that no server offers: no socket of that number exists.
  int number = 4242;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  ShellProcess shell(flavors_document("https://localhost:1", {"localhost"}), {"DISPLAY=" + display});

  const auto status = shell.wait_for_exit(generous_limit());
  ASSERT_TRUE(status) << "the shell kept running";
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(shell.standard_error(), "error while running Wexo desktop: cannot open display: " + display + "\n");
}

}  // namespace
