// Window sizes are the web view's: the main window's page gets 1440 x 900 (at
// least 1024 x 640) under its menu bar, already while the window is hidden, and
// a pop-up's page gets the size it asked for, with no menu bar; the application's
// shortcuts still work in a pop-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";

json inner_size(standin::Server& server, const std::string& page) {
  return run_in_page(server, page, "return [innerWidth, innerHeight]")["value"];
}

std::size_t reports_of(const standin::Server& server, const std::string& page) {
  const auto reports = server.reports();
  return std::count_if(reports.begin(), reports.end(), [&](const json& r) {
    return r.value("page", "") == page && !r.contains("kind");
  });
}

// The held page's load never finishes: the window stays hidden until the delayed show.
TEST(WindowSize, AHiddenMainWindowsPageLaysOutAtItsInnerSize) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin() + "/held", {"localhost"}));
  ASSERT_TRUE(page_reported(server, "held", 30s)) << shell.standard_error();
  json held;
  for (const json& report : server.reports()) {
    if (report.value("page", "") == "held") held = report;
  }
  // On a busy machine the page may first run after the delayed show.
  if (held["visibility"] != "hidden") GTEST_SKIP() << "the page ran only once the window was shown: " << held;
  EXPECT_EQ(held["innerSize"], json::array({1440, 900})) << "the hidden page's layout size";
}

TEST(WindowSize, TheMainWindowsPageGetsItsInnerSizeAndMinimumUnderTheMenuBar) {
  standin::Server server({});
  Display display;
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}));
  ASSERT_TRUE(page_reported(server, "start", 30s)) << shell.standard_error();
  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 15s));
  EXPECT_EQ(inner_size(server, "start"), json::array({1440, 900}));
  const WindowInfo window = *display.viewable_window_titled(title);
  EXPECT_EQ(window.width, 1440);
  EXPECT_GT(window.height, 900) << "the menu bar must sit above the page's 900";

  // Made smaller than its minimum, the window still gives the page 1024 x 640.
  ASSERT_EQ(std::system(("xdotool windowsize --sync " + std::to_string(window.id) + " 600 400").c_str()), 0);
  json smallest;
  EXPECT_TRUE(wait_until([&] { return (smallest = inner_size(server, "start")) == json::array({1024, 640}); }, 10s))
      << smallest;
}

// The shell on the stand-in's start page, its window shown.
class PopUpSize : public testing::Test {
 protected:
  void SetUp() override {
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(server, shell, display, window, /*focused=*/false));
    main_window = window.id;
  }

  std::optional<WindowInfo> popup() {
    for (const WindowInfo& window : display.windows_titled(title)) {
      if (window.id != main_window && window.viewable) return window;
    }
    return std::nullopt;
  }

  standin::Server server{{}};
  ShellProcess shell{flavors_document(server.origin(), {"localhost"})};
  Display display;
  unsigned long main_window = 0;
};

TEST_F(PopUpSize, APopUpsPageGetsTheRequestedSizeUnderNoMenuBar) {
  ASSERT_EQ(
      run_in_page(server, "start", "return window.open('/page/sized', '', 'width=500,height=600') !== null")["value"],
      true);
  ASSERT_TRUE(wait_until([&] { return popup().has_value(); }, 15s));
  ASSERT_TRUE(page_reported(server, "sized", 15s));
  EXPECT_EQ(inner_size(server, "sized"), json::array({500, 600}));
  EXPECT_EQ(popup()->width, 500);
  EXPECT_EQ(popup()->height, 600) << "the pop-up's window holds more than its page";
}

TEST_F(PopUpSize, CtrlRInAPopUpReloadsTheMainWindow) {
  ASSERT_EQ(run_in_page(server, "start", "return window.open('/page/beside') !== null")["value"], true);
  ASSERT_TRUE(wait_until([&] { return popup().has_value(); }, 15s));
  ASSERT_TRUE(page_reported(server, "beside", 15s));
  const std::size_t start_loads = reports_of(server, "start");
  const std::size_t popup_loads = reports_of(server, "beside");

  const std::string id = std::to_string(popup()->id);
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key ctrl+r").c_str()), 0);
  EXPECT_TRUE(wait_until([&] { return reports_of(server, "start") > start_loads; }, 15s))
      << "Ctrl+R in the pop-up did not reload the main window";
  EXPECT_EQ(reports_of(server, "beside"), popup_loads) << "the pop-up reloaded instead";
}

}  // namespace
