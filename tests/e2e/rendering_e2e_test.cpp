// How the shell draws on a machine without a GPU: GTK with cairo and WebKit
// without GL compositing, unless the user chose otherwise, and the page shows
// either way. Seen from outside: the start-up log line, what the web process
// loaded and a screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* log_variable = "WEFT_LOG_RENDERING=1";

bool machine_has_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator node("/dev/dri", error), end; !error && node != end;
       node.increment(error)) {
    if (node->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// The process's descendants named `name` (as /proc/PID/comm has it, cut to 15 characters).
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  std::map<pid_t, pid_t> parent_of;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string stat = file_content(entry->path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    parent_of[std::atoi(entry->path().filename().c_str())] = parent;
  }
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : parent_of) {
    pid_t ancestor = parent;
    while (ancestor > 1 && ancestor != root) ancestor = parent_of.contains(ancestor) ? parent_of[ancestor] : 0;
    if (ancestor != root) continue;
    std::string comm = file_content("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) found.push_back(pid);
  }
  return found;
}

// Whether the process has mapped a library whose file name starts with `library`.
bool maps_library(pid_t pid, const std::string& library) {
  std::istringstream maps(file_content("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, library.size(), library) == 0) return true;
  }
  return false;
}

// Lines of the shell's error output that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

struct Seen {
  std::vector<std::string> log;
  bool web_process_loaded_gles = false;
  bool page_on_screen = false;
};

// Runs the shell until its start page has reported and is on screen.
Seen run_shell(const std::vector<std::string>& environment, const std::string& screenshot_name) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}), environment);
  Seen seen;
  const bool reported = page_reported(server, "start");
  EXPECT_TRUE(reported) << shell.standard_error();
  if (!reported) return seen;
  const std::filesystem::path shot = artifacts_folder() / screenshot_name;
  // The first frame reaches the screen a moment after the page has run its script.
  seen.page_on_screen = wait_until([&] { return screenshot(shot) && distinct_colours(shot) > 8; });
  const std::vector<pid_t> web_processes = descendants_named(shell.pid(), "WebKitWebProces");
  EXPECT_FALSE(web_processes.empty()) << "no web process under the shell";
  for (pid_t pid : web_processes) seen.web_process_loaded_gles |= maps_library(pid, "libGLESv2");
  seen.log = lines_starting(shell.standard_error(), "weft: rendering");
  return seen;
}

class Rendering : public testing::Test {
 protected:
  void SetUp() override {
    if (machine_has_render_node()) GTEST_SKIP() << "this machine has a DRM render node: it draws on its GPU";
    for (const char* variable : {"GSK_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE", "LIBGL_ALWAYS_SOFTWARE"}) {
      if (std::getenv(variable)) GTEST_SKIP() << variable << " is set for the tests: the shell would keep it";
    }
  }
};

TEST_F(Rendering, WithoutAGpuDrawsInSoftwareWithoutCompositingAndShowsThePage) {
  const Seen seen = run_shell({log_variable}, "rendering-software.png");
  EXPECT_EQ(seen.log, std::vector<std::string>{"weft: rendering in software: no DRM render node under /dev/dri; "
                                               "GTK: cairo renderer; WebKit: without compositing"});
  EXPECT_FALSE(seen.web_process_loaded_gles) << "the web process set up GL compositing";
  EXPECT_TRUE(seen.page_on_screen) << "the screen looks blank";
}

TEST_F(Rendering, TheUsersOwnChoiceWinsAndThePageStillShows) {
  const Seen seen = run_shell({log_variable, "GSK_RENDERER=gl", "WEBKIT_DISABLE_COMPOSITING_MODE=0"},
                              "rendering-users-choice.png");
  EXPECT_EQ(seen.log, std::vector<std::string>{"weft: rendering in software: no DRM render node under /dev/dri; "
                                               "GTK: GSK_RENDERER=gl (the user's); WebKit: "
                                               "WEBKIT_DISABLE_COMPOSITING_MODE=0 (the user's)"});
  EXPECT_TRUE(seen.web_process_loaded_gles) << "the web process did not composite with GL as the user asked";
  EXPECT_TRUE(seen.page_on_screen) << "the screen looks blank";
}

TEST_F(Rendering, SaysNothingUnlessAsked) {
  const Seen seen = run_shell({}, "rendering-quiet.png");
  EXPECT_TRUE(seen.log.empty()) << seen.log.front();
  EXPECT_TRUE(seen.page_on_screen) << "the screen looks blank";
}

}  // namespace
