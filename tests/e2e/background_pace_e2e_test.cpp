// The page keeps its pace while the main window is not on screen: still hidden
// before the first load has finished, and minimised. The stand-in's "held" page
// counts 10 ms interval ticks; a hidden page's pace must reach half the pace it
// has while shown. A throttled page runs at a tenth or less; on a busy machine
// the first second of a page's life, spent hidden, is slower than the rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "harness.h"
#include "standin_server.h"

extern char** environ;

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
constexpr double least_share = 0.5;

std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string output;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  return output;
}

json run(standin::Server& server, const std::string& script) { return run_in_page(server, "held", script, 15s); }

double ticks_per_second(const json& span) { return span["ticks"].get<double>() * 1000 / span["ms"].get<double>(); }

// The shell on the held page: its load never finishes, so the window stays
// hidden until the delayed show.
class BackgroundPace : public testing::Test {
 protected:
  standin::Server server{{}};
  std::unique_ptr<ShellProcess> shell;

  void launch() {
    shell = std::make_unique<ShellProcess>(flavors_document(server.origin() + "/held", {"localhost"}));
    ASSERT_TRUE(page_reported(server, "held", 30s)) << shell->standard_error();
  }
};

TEST_F(BackgroundPace, AStillHiddenWindowsPageKeepsItsPace) {
  Display display;
  launch();
  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 15s));
  std::this_thread::sleep_for(2500ms);  // a stretch of the shown page's pace

  const json spans = run(server, "return window.__tickSpans()")["value"];
  ASSERT_TRUE(spans.is_array() && !spans.empty()) << spans;
  // On a busy machine the page may first run after the delayed show.
  if (spans.size() < 2) GTEST_SKIP() << "the page ran only once the window was shown: " << spans;
  const json& hidden = spans[spans.size() - 2];
  const json& shown = spans.back();
  ASSERT_EQ(hidden["state"], "hidden") << spans;
  ASSERT_EQ(shown["state"], "visible") << spans;
  // The page may start so late on a busy machine that little of it ran hidden.
  if (hidden["ms"].get<double>() < 500) GTEST_SKIP() << "the page ran hidden for too short a time: " << spans;
  EXPECT_GE(ticks_per_second(hidden), least_share * ticks_per_second(shown)) << spans;
}

// A window manager on the test's display, so that a window can be minimised.
class WindowManager {
 public:
  WindowManager() {
    char program[] = "openbox";
    char option[] = "--sm-disable";
    char* argv[] = {program, option, nullptr};
    if (posix_spawnp(&pid_, program, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    ready_ = pid_ > 0 && wait_until([] {
      return output_of("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    }, 20s);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The window manager frames windows, so they are found by name at any depth.
std::string visible_window_named(const std::string& name) {
  std::string id = output_of("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
  id = id.substr(0, id.find('\n'));
  return id;
}

TEST_F(BackgroundPace, AMinimisedWindowsPageKeepsItsPace) {
  WindowManager window_manager;
  if (!window_manager.ready()) GTEST_SKIP() << "no window manager here (openbox): windows cannot be minimised";
  launch();
  std::string window;
  ASSERT_TRUE(wait_until([&] { return !(window = visible_window_named(title)).empty(); }, 15s));
  std::this_thread::sleep_for(500ms);

  const json before = run(server, "return window.__tickCount()")["value"];
  std::this_thread::sleep_for(2500ms);
  const json shown = run(server, "return window.__tickCount()")["value"];
  ASSERT_EQ(std::system(("xdotool windowminimize --sync " + window).c_str()), 0);
  ASSERT_TRUE(wait_until([&] { return run(server, "return document.visibilityState")["value"] == "hidden"; }, 10s))
      << "the page did not learn that its window was minimised";
  const json minimised_from = run(server, "return window.__tickCount()")["value"];
  std::this_thread::sleep_for(2500ms);
  const json minimised = run(server, "return window.__tickCount()")["value"];
  ASSERT_EQ(minimised["state"], "hidden");

  auto pace = [](const json& from, const json& to) {
    return (to["ticks"].get<double>() - from["ticks"].get<double>()) * 1000 /
           (to["ms"].get<double>() - from["ms"].get<double>());
  };
  EXPECT_GE(pace(minimised_from, minimised), least_share * pace(before, shown))
      << before << shown << minimised_from << minimised;
}

}  // namespace
