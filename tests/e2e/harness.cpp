/*
 * Helpers for end-to-end tests that start the shell program, watch its X11 windows and check what
 * it draws. ShellProcess spawns the program with a temporary folder holding its flavors file and
 * its captured output, and stops it on destruction unless its exit was already seen. Display wraps
 * one Xlib connection to find top-level windows by title and read their focus, hints and
 * properties. Image checks shell out to ImageMagick and xdotool, and waits poll a condition
 * against limits scaled by an environment variable. wait_for_main_window combines these: first the
 * server's page report, then a viewable window, then optionally its focus.
 */
#include "harness.h"

// Before Xlib, whose macros (None, Bool, Status) would break their declarations.
#include <gtest/gtest.h>

#include "standin_server.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

// The process environment, copied into the spawned shell so it inherits everything not overridden.
extern char** environ;

namespace e2e {

namespace {

// Returns everything the command writes to standard output, or an empty string when popen fails;
// pclose through unique_ptr reaps the child on every return path.
std::string run_capture(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return {};
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  return output;
}

// How many pixels differ between two images ImageMagick can read (a file name,
// with an area in brackets after it if need be); -1 when they cannot be compared.
long compared_pixels(const std::string& a, const std::string& b) {
  // compare writes the count to its error output, large counts in exponent form.
  const std::string count = run_capture("compare -metric AE '" + a + "' '" + b + "' null: 2>&1");
  // Rejects text that is an error message rather than a count, such as when the images differ in
  // size or a file is missing.
  if (count.empty() || !std::isdigit(static_cast<unsigned char>(count.front()))) return -1;
  // strtod rather than strtol because of exponent form: "1.23456e+06" gives 1234560, where strtol
  // would stop at the dot and give 1.
  return static_cast<long>(std::strtod(count.c_str(), nullptr));
}

// The items of a window property whose format is `format` bits (8: bytes; 32:
// longs, as Xlib hands 32-bit items), or nothing when it has none such.
template <class Items>
std::optional<Items> property_items(::Display* display, unsigned long window, const std::string& name, int format) {
  Atom type = None;
  int actual_format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name.c_str(), False);
  // The length is in 32-bit units: 64 MiB, more than the largest icon.
  std::optional<Items> items;
  // A property of another item size, or one that is absent (type None), leaves the result empty.
  if (XGetWindowProperty(display, window, property, 0, 1 << 24, False, AnyPropertyType, &type, &actual_format, &count,
                         &remaining, &data) == Success &&
      type != None && actual_format == format) {
    // count is in items, not bytes, so for format 32 each item is one long and value_type must be
    // unsigned long.
    const auto* first = reinterpret_cast<const typename Items::value_type*>(data);
    items.emplace(first, first + count);
  }
  // Freed on every path, including a format mismatch, since Xlib may allocate data even then.
  if (data) XFree(data);
  return items;
}

}  // namespace

// The factor is read once per process; an unset, unparsable (strtod gives 0) or negative value
// falls back to 1. Example: a scale of 2.5 turns 60 s into 150000 ms.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  static const double factor = [] {
    const char* text = std::getenv("WEXO_TEST_TIMEOUT_SCALE");
    const double value = text ? std::strtod(text, nullptr) : 1.0;
    return value > 0 ? value : 1.0;
  }();
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * factor));
}

std::chrono::milliseconds generous_limit() { return scaled(60s); }

// The three flavors share the server and allowed hosts and differ only in scheme: "wexo" gives
// "wexo-dev", "wexo-uat" and "wexo". ordered_json keeps the keys in the order written.
std::string flavors_document(const std::string& server_url, const std::vector<std::string>& allowed_hosts,
                             const std::string& scheme) {
  auto record = [&](const std::string& flavor_scheme) {
    return nlohmann::ordered_json{{"serverUrl", server_url}, {"allowNavigation", allowed_hosts}, {"scheme", flavor_scheme}};
  };
  nlohmann::ordered_json document{
      {"dev", record(scheme + "-dev")}, {"uat", record(scheme + "-uat")}, {"prod", record(scheme)}};
  return document.dump(2) + "\n";
}

// WEXO_TEST_SHELL is a path supplied when the tests are built.
std::filesystem::path test_shell_program() { return WEXO_TEST_SHELL; }

ShellProcess::ShellProcess(const std::string& flavors) : ShellProcess(flavors, {}) {}

ShellProcess::ShellProcess(const std::string& flavors, const std::vector<std::string>& extra_environment,
                           const std::vector<std::string>& arguments) {
  // mkdtemp rewrites the X characters in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/wexo-e2e-XXXXXX";
  folder_ = mkdtemp(pattern);
  std::ofstream(folder_ / "flavors.json") << flavors;

  // The name is everything before the first '='; an entry without '=' is its own name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    // Inherited variables also named in extra_environment are dropped, so the child sees only the
    // extra value.
    const bool replaced = std::any_of(extra_environment.begin(), extra_environment.end(),
                                      [&](const std::string& extra) { return name_of(extra) == name_of(inherited); });
    if (!replaced) environment.push_back(inherited);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  // Added last, pointing the child at the flavors file written above.
  environment.push_back("WEXO_TEST_FLAVORS=" + (folder_ / "flavors.json").string());
  std::vector<char*> envp;
  // envp points into the strings of environment, which must stay alive until posix_spawn returns.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files in the folder, truncated on start, so standard_error can read it at any
  // time later.
  posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = WEXO_TEST_SHELL;
  // Copied because argv needs non-const char pointers.
  std::vector<std::string> argument_texts = arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& argument : argument_texts) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Only a process whose exit was not yet observed is signalled: SIGTERM first, then SIGKILL after 3
// s. The error_code keeps remove_all from throwing out of the destructor.
ShellProcess::~ShellProcess() {
  if (!status_) {
    kill(pid_, SIGTERM);
    if (!wait_for_exit(3s)) {
      kill(pid_, SIGKILL);
      wait_for_exit(3s);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// Polls every 20 ms with WNOHANG; do-while checks at least once even with a zero limit. The status
// is cached, because a reaped child cannot be waited for again. A signal gives 128 plus its
// number, so SIGTERM (15) gives 143.
std::optional<int> ShellProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Rereads the whole file on each call, so it includes everything written so far.
std::string ShellProcess::standard_error() const { return file_content(folder_ / "stderr"); }

// Returns nullopt when the marker line does not appear within the limit.
std::optional<std::chrono::steady_clock::time_point> ShellProcess::setup_began(std::chrono::milliseconds limit) const {
  // Written by tests/e2e/test_shell_main.cpp, in nanoseconds of the system's monotonic clock.
  static const std::string marker = "wexo-test: setup began at ";
  std::optional<std::chrono::steady_clock::time_point> began;
  wait_until(
      [&] {
        const std::string text = standard_error();
        const auto at = text.find(marker);
        // Requiring the newline ensures the number has been written completely before it is
        // parsed.
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        // The nanoseconds are taken as a steady_clock time point, which matches the marker's clock
        // only where steady_clock uses that monotonic clock.
        began = std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(std::strtoll(text.c_str() + at + marker.size(), nullptr, 10)));
        return true;
      },
      limit);
  return began;
}

// XOpenDisplay(nullptr) uses the DISPLAY environment variable. The error handler is process-wide
// and ignores every X error.
Display::Display() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("no X display: run the test through tests/e2e/isolated");
  // A window may be destroyed between listing it and reading it; the default handler would end the test.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
}

Display::~Display() { XCloseDisplay(static_cast<::Display*>(display_)); }

// Looks only at direct children of the root window and at their WM_NAME; unnamed windows are
// skipped, and x and y are translated to root coordinates.
std::vector<WindowInfo> Display::windows_titled(const std::string& title) {
  auto* display = static_cast<::Display*>(display_);
  std::vector<WindowInfo> found;
  ::Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (!XFetchName(display, children[i], &name) || !name) continue;
    const std::string window_title = name;
    XFree(name);
    if (window_title != title) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, children[i], DefaultRootWindow(display), 0, 0, &x, &y, &child);
    found.push_back(
        {children[i], window_title, attributes.map_state == IsViewable, attributes.width, attributes.height, x, y});
  }
  if (children) XFree(children);
  return found;
}

// The first viewable match in stacking order from XQueryTree, or nullopt.
std::optional<WindowInfo> Display::viewable_window_titled(const std::string& title) {
  for (const WindowInfo& window : windows_titled(title)) {
    if (window.viewable) return window;
  }
  return std::nullopt;
}

unsigned long Display::input_focus() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(static_cast<::Display*>(display_), &focus, &revert);
  return focus;
}

// Returns 0 when the window has no WM_TRANSIENT_FOR hint.
unsigned long Display::transient_for(unsigned long window) {
  ::Window parent = 0;
  if (!XGetTransientForHint(static_cast<::Display*>(display_), window, &parent)) return 0;
  return parent;
}

// Reads at most 64 atoms of _NET_WM_STATE and returns their names; a property with a format other
// than 32 yields an empty list.
std::vector<std::string> Display::window_states(unsigned long window) {
  auto* display = static_cast<::Display*>(display_);
  std::vector<std::string> states;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &remaining, &data) != Success) {
    return states;
  }
  const auto* atoms = reinterpret_cast<const Atom*>(data);
  for (unsigned long i = 0; i < count && format == 32; ++i) {
    char* name = XGetAtomName(display, atoms[i]);
    if (name) states.emplace_back(name);
    XFree(name);
  }
  if (data) XFree(data);
  return states;
}

// The flush sends the request at once, since nothing else on this connection may flush it.
void Display::focus_nothing() {
  auto* display = static_cast<::Display*>(display_);
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XFlush(display);
}

// Returns when the gate opens or after generous_limit, without telling which; the predicate covers
// an open before waiting and spurious wakeups.
void Gate::wait() {
  std::unique_lock lock(mutex_);
  opened_.wait_for(lock, generous_limit(), [this] { return open_; });
}

// The flag is set under the lock and the notify happens after release, so woken waiters do not
// block on the mutex.
void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

// Unmapping hides the window; the flush sends the request immediately.
void Display::minimise(unsigned long window) {
  auto* display = static_cast<::Display*>(display_);
  XUnmapWindow(display, window);
  XFlush(display);
}

// Items of 8 bits, returned as one string.
std::optional<std::string> Display::text_property(unsigned long window, const std::string& name) {
  return property_items<std::string>(static_cast<::Display*>(display_), window, name, 8);
}

// Items of 32 bits, each held in an unsigned long.
std::optional<std::vector<unsigned long>> Display::cardinal_property(unsigned long window, const std::string& name) {
  return property_items<std::vector<unsigned long>>(static_cast<::Display*>(display_), window, name, 32);
}

int unused_tcp_port() {
  const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the system pick a free port; closing the socket leaves it free.
  if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_fd >= 0) close(socket_fd);
    throw std::runtime_error("cannot find an unused port");
  }
  close(socket_fd);
  // The port comes back in network byte order.
  return ntohs(address.sin_port);
}

// The condition is checked before any sleep, so a condition already true returns at once;
// otherwise it is polled every 50 ms until the deadline.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool wait_until(const std::function<bool()>& condition) { return wait_until(condition, generous_limit()); }

// Captures the whole root window, which is the entire screen.
bool screenshot(const std::filesystem::path& file) {
  return std::system(("import -window root " + file.string() + " 2>/dev/null").c_str()) == 0;
}

// %k is the count of unique colours; atoi yields 0 when identify prints nothing.
int distinct_colours(const std::filesystem::path& file) {
  return std::atoi(run_capture("identify -format %k " + file.string()).c_str());
}

// The bracketed geometry makes ImageMagick read only that area of each file: a 200 by 100 window
// at 10,20 gives "[200x100+10+20]".
long differing_pixels_in(const std::filesystem::path& a, const std::filesystem::path& b, const WindowInfo& area) {
  const std::string region = "[" + std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                             std::to_string(area.x) + "+" + std::to_string(area.y) + "]";
  return compared_pixels(a.string() + region, b.string() + region);
}

// substr(0, 7) keeps the '#' and the first six hex digits, dropping any alpha digits after them.
std::string colour_at(const std::filesystem::path& file, int x, int y) {
  const std::string command = "convert " + file.string() + " -format '#%[hex:p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}]' info:";
  std::string hex = run_capture(command);
  return hex.substr(0, 7);
}

// A plain substring search over the histogram text, so the colour must be written as the histogram
// prints it.
bool has_colour(const std::filesystem::path& file, const std::string& colour) {
  return run_capture("convert " + file.string() + " -format %c histogram:info:- 2>/dev/null").find(colour) !=
         std::string::npos;
}

long differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compared_pixels(a.string(), b.string());
}

bool click_in_window(unsigned long window, int x, int y) {
  const std::string command = "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1";
  return std::system(command.c_str()) == 0;
}

// Under the current directory, created when absent.
std::filesystem::path artifacts_folder() {
  std::filesystem::path folder = std::filesystem::current_path() / "e2e-artifacts";
  std::filesystem::create_directories(folder);
  return folder;
}

// A missing or unreadable file gives an empty string.
std::string file_content(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True once any report has a "page" field equal to page within the limit.
bool page_reported(standin::Server& server, const std::string& page, std::chrono::milliseconds limit) {
  return server.wait_for_report([&](const nlohmann::json& r) { return r.value("page", "") == page; }, limit);
}

nlohmann::json run_in_page(standin::Server& server, const std::string& page, const std::string& script,
                           std::chrono::milliseconds limit) {
  const auto result = server.wait_for_result(server.run_script(script, page), limit);
  // On timeout, a result shaped like a failure from the page, so callers handle both alike.
  return result ? *result : nlohmann::json{{"ok", false}, {"error", "no result from page " + page}};
}

void send_page_to(standin::Server& server, const std::string& page, const std::string& target) {
  // target is inserted as JavaScript source, so a URL must be passed already quoted.
  server.run_script("location.href = " + target, page);
}

// ASSERT_TRUE returns only from this function, so callers must check for a fatal failure before
// using window. The page report comes first, so a failed start shows the shell's error output.
void wait_for_main_window(standin::Server& server, const ShellProcess& shell, Display& display, WindowInfo& window,
                          bool focused) {
  static const std::string title = "Wexo World";
  ASSERT_TRUE(page_reported(server, "start")) << shell.standard_error();
  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }));
  // Queried again because the lambda's result is not kept.
  window = *display.viewable_window_titled(title);
  if (focused) {
    ASSERT_TRUE(wait_until([&] { return display.input_focus() == window.id; }));
  }
}

}  // namespace e2e
