// Drives the real shell from the outside: launches the test build as a child
// process, watches its windows on the X display and takes screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {
class Server;
}

namespace e2e {

using namespace std::chrono_literals;

// The one limit for whatever only has to happen eventually (a page, a window, a
// report): 60 s times WEXO_TEST_TIMEOUT_SCALE (default 1). Waits return as soon
// as their condition holds, so a generous limit costs nothing when things work.
std::chrono::milliseconds generous_limit();
// A tight limit ("within X") stretched by the same factor, for slower machines.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

// A flavors document whose "prod" record points at `server_url`.
std::string flavors_document(const std::string& server_url, const std::vector<std::string>& allowed_hosts,
                             const std::string& scheme = "viduroded");

// The test build of the shell that ShellProcess launches.
std::filesystem::path test_shell_program();

class ShellProcess {
 public:
  explicit ShellProcess(const std::string& flavors_document);
  // `environment`: "NAME=value" entries added to the inherited environment, each replacing an inherited NAME.
  // `arguments`: the command-line arguments after the program's name.
  ShellProcess(const std::string& flavors_document, const std::vector<std::string>& environment,
               const std::vector<std::string>& arguments = {});
  ~ShellProcess();
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  // The exit status once the process has ended (128 + signal when killed), or nothing by the deadline.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  std::string standard_error() const;
  // When setup began, as the test build reports it on standard error, on the
  // steady clock of this process; nothing if it has not by the deadline.
  // Durations the program promises "after setup" are measured from here.
  std::optional<std::chrono::steady_clock::time_point> setup_began(
      std::chrono::milliseconds limit = generous_limit()) const;
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct WindowInfo {
  unsigned long id = 0;
  std::string title;
  bool viewable = false;
  int width = 0;
  int height = 0;
  int x = 0;  // position on the screen
  int y = 0;
};

class Display {
 public:
  Display();
  ~Display();
  // Top-level windows (direct children of the root) bearing this title.
  std::vector<WindowInfo> windows_titled(const std::string& title);
  std::optional<WindowInfo> viewable_window_titled(const std::string& title);
  unsigned long input_focus();
  // The window that `window` is transient for (WM_TRANSIENT_FOR), or 0.
  unsigned long transient_for(unsigned long window);
  // The atoms of the window's _NET_WM_STATE, e.g. "_NET_WM_STATE_MODAL".
  std::vector<std::string> window_states(unsigned long window);
  // Takes the keyboard focus away from every window, as switching to another application would.
  void focus_nothing();
  // Unmaps the window as a window manager does when it minimises it; without a
  // window manager that announces _NET_WM_STATE_HIDDEN, GTK reads it as minimised.
  void minimise(unsigned long window);
  // A text property of a window (UTF8_STRING or STRING), or nothing when it has none.
  std::optional<std::string> text_property(unsigned long window, const std::string& name);
  // A property of 32-bit items (CARDINAL, ATOM, ...), or nothing when it has none.
  std::optional<std::vector<unsigned long>> cardinal_property(unsigned long window, const std::string& name);

 private:
  void* display_;
};

// Holds whoever calls wait() (a server thread answering a request, say) until
// open() is called or the generous limit passes.
class Gate {
 public:
  void wait();
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A loopback TCP port on which nothing listened at the time of the call.
int unused_tcp_port();

// Polls `condition` every 50 ms until it holds or the limit passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// The same with the generous limit.
bool wait_until(const std::function<bool()>& condition);

// A PNG of the whole screen.
bool screenshot(const std::filesystem::path& file);
// How many distinct colours the image has, and the colour at a point as "#RRGGBB".
int distinct_colours(const std::filesystem::path& file);
// How many pixels differ between the same area of two screenshots (-1 when they cannot be compared).
long differing_pixels_in(const std::filesystem::path& a, const std::filesystem::path& b, const WindowInfo& area);
std::string colour_at(const std::filesystem::path& file, int x, int y);
// Whether some pixel of the image has the colour "#RRGGBB".
bool has_colour(const std::filesystem::path& file, const std::string& colour);

// How many pixels differ between two images of the same size (-1 when they cannot be compared).
long differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b);
// A primary-button click at (x, y) inside the window, as the user's own click (a user gesture for the page).
bool click_in_window(unsigned long window, int x, int y);

std::filesystem::path artifacts_folder();

// The whole content of a file, its bytes as they are; empty when it cannot be read.
std::string file_content(const std::filesystem::path& file);

// Pages of the stand-in server (each names itself in its reports).
// Whether the page named `page` has reported to `server` by the limit.
bool page_reported(standin::Server& server, const std::string& page,
                   std::chrono::milliseconds limit = generous_limit());
// Runs `script` as the body of an async function in the page named `page`: its
// outcome ({"ok", "value" or "error"}), an error outcome when none comes by the limit.
nlohmann::json run_in_page(standin::Server& server, const std::string& page, const std::string& script,
                           std::chrono::milliseconds limit = generous_limit());
// Has the page named `page` go to `target` (a script expression for the URL).
// Not awaited: a page that leaves at once may never send its script's result.
void send_page_to(standin::Server& server, const std::string& page, const std::string& target);

// The shell launched on `server`, as most tests begin: waits until its start
// page has reported and its main window is shown (with `focused`, until that
// window also has the keyboard focus), and sets `window` to it. A fatal test
// failure, with the shell's standard error, when one of them does not happen.
void wait_for_main_window(standin::Server& server, const ShellProcess& shell, Display& display, WindowInfo& window,
                          bool focused = true);

}  // namespace e2e
