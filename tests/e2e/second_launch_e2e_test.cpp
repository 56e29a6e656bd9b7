// Launching the program again while it runs: the running program's main window
// comes forward, with the activation token that the new launch carries, and
// the new launch hands over and ends at once.
#include <gtest/gtest.h>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";

// The running program, its start page loaded and its window shown.
class SecondLaunch : public testing::Test {
 protected:
  void SetUp() override { wait_for_main_window(server, shell, display, window); }

  // Launches the program again, as a launcher does (the X11 startup id in its
  // environment); it must hand over and end at once.
  void launch_again(const std::vector<std::string>& arguments, const std::string& startup_id) {
    ShellProcess second(flavors_document(server.origin(), {"localhost"}), {"DESKTOP_STARTUP_ID=" + startup_id},
                        arguments);
    const auto status = second.wait_for_exit(generous_limit());
    ASSERT_TRUE(status) << "the second launch kept running";
    EXPECT_EQ(*status, 0) << second.standard_error();
    EXPECT_FALSE(shell.wait_for_exit(0ms)) << "the running program ended: " << shell.standard_error();
  }

  bool comes_forward_with(const std::string& startup_id) {
    return wait_until(
        [&] {
          const auto shown = display.viewable_window_titled(title);
          return shown && shown->id == window.id && display.input_focus() == window.id &&
                 display.text_property(window.id, "_NET_STARTUP_ID") == startup_id;
        },
        generous_limit());
  }

  standin::Server server{{}};
  ShellProcess shell{flavors_document(server.origin(), {"localhost"})};
  Display display;
  WindowInfo window;
};

TEST_F(SecondLaunch, WithoutLinksBringsTheMinimisedWindowForwardWithTheLaunchsToken) {
  display.minimise(window.id);
  display.focus_nothing();
  ASSERT_TRUE(wait_until([&] { return !display.viewable_window_titled(title); }, generous_limit()));

  launch_again({}, "launcher-token-1");
  EXPECT_TRUE(comes_forward_with("launcher-token-1"))
      << "viewable: " << display.viewable_window_titled(title).has_value()
      << ", focused: " << (display.input_focus() == window.id)
      << ", startup id: " << display.text_property(window.id, "_NET_STARTUP_ID").value_or("none");
  EXPECT_EQ(display.windows_titled(title).size(), 1u) << "the second launch must not open a window";

  // Arguments that are no deep links count as a launch without links.
  display.focus_nothing();
  launch_again({"--help"}, "launcher-token-2");
  EXPECT_TRUE(comes_forward_with("launcher-token-2"));
}

TEST_F(SecondLaunch, WithASignInLinkBringsTheWindowForwardWithTheLaunchsToken) {
  display.focus_nothing();
  launch_again({"viduroded://auth?code=from-the-browser"}, "browser-token-9");
  ASSERT_TRUE(server.wait_for_report(
      [](const json& r) { return r.value("page", "") == "complete" && r.value("code", "") == "from-the-browser"; },
      generous_limit()));
  EXPECT_TRUE(comes_forward_with("browser-token-9"))
      << display.text_property(window.id, "_NET_STARTUP_ID").value_or("no startup id");
}

}  // namespace
