// Website data across launches: a sign-in cookie and the page's storage survive
// Quit and a new launch on the same profile, kept in owner-only folders named
// after the application.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
constexpr const char* bundle_identifier = "example.wexo.desktop";

// A profile folder that outlives one launch of the shell (the test build's
// WEXO_TEST_PROFILE), removed with the test.
class Profile {
 public:
  Profile() {
    char pattern[] = "/tmp/wexo-profile-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a profile folder");
    folder_ = pattern;
  }
  ~Profile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string environment() const { return "WEXO_TEST_PROFILE=" + folder_.string(); }
  std::filesystem::path data() const { return folder_ / "data" / bundle_identifier; }
  std::filesystem::path cache() const { return folder_ / "cache" / bundle_identifier; }

 private:
  std::filesystem::path folder_;
};

unsigned permissions_of(const std::filesystem::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The cookie header of the last request for `path`, empty when it carried none.
std::string cookies_sent_for(const standin::Server& server, const std::string& path) {
  std::string cookies;
  for (const standin::Request& request : server.requests()) {
    if (request.path != path) continue;
    const auto found = request.headers.find("cookie");
    cookies = found == request.headers.end() ? "" : found->second;
  }
  return cookies;
}

// Quits as a person does, with the application menu's shortcut, and waits for the end.
std::optional<int> quit(ShellProcess& shell, Display& display) {
  const auto window = display.viewable_window_titled(title);
  if (!window) return std::nullopt;
  const std::string id = std::to_string(window->id);
  if (std::system(("xdotool windowfocus --sync " + id + " key ctrl+q").c_str()) != 0) return std::nullopt;
  return shell.wait_for_exit(20s);
}

TEST(WebsiteData, SignInAndStorageSurviveQuitAndRelaunchSessionCookiesDoNot) {
  Profile profile;
  Display display;
  // The same origin in both launches: local storage belongs to scheme, host and port.
  const int port = unused_tcp_port();
  {
    standin::Server server({.port = port});
    ShellProcess shell(flavors_document(server.origin(), {"localhost"}), {profile.environment()});
    ASSERT_TRUE(page_reported(server, "start")) << shell.standard_error();
    ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 10s));

    EXPECT_EQ(run_in_page(server, "start", "localStorage.setItem('kept', 'yes'); return true")["value"], true);
    send_page_to(server, "start", "'/session/start'");
    ASSERT_TRUE(page_reported(server, "signed-in")) << shell.standard_error();
    // Both cookies reach the server while the program runs.
    send_page_to(server, "signed-in", "'/page/after-sign-in'");
    ASSERT_TRUE(page_reported(server, "after-sign-in"));
    const std::string sent = cookies_sent_for(server, "/page/after-sign-in");
    EXPECT_NE(sent.find("standin_kept=day"), std::string::npos) << sent;
    EXPECT_NE(sent.find("standin_session=browser"), std::string::npos) << sent;

    // Owner-only folders named after the application, the cookies in SQLite storage.
    EXPECT_EQ(permissions_of(profile.data()), 0700u) << profile.data();
    EXPECT_EQ(permissions_of(profile.cache()), 0700u) << profile.cache();
    EXPECT_TRUE(std::filesystem::exists(profile.data() / "cookies.sqlite"));

    ASSERT_EQ(quit(shell, display), 0) << shell.standard_error();
  }

  standin::Server relaunched({.port = port});
  ShellProcess shell(flavors_document(relaunched.origin(), {"localhost"}), {profile.environment()});
  ASSERT_TRUE(page_reported(relaunched, "start")) << shell.standard_error();
  const std::string sent = cookies_sent_for(relaunched, "/");
  EXPECT_NE(sent.find("standin_kept=day"), std::string::npos) << "the sign-in cookie was lost: '" << sent << "'";
  // The engine stores only cookies with an expiry: a session cookie ends with the program.
  EXPECT_EQ(sent.find("standin_session"), std::string::npos) << sent;
  EXPECT_EQ(run_in_page(relaunched, "start", "return localStorage.getItem('kept')")["value"], "yes");
}

}  // namespace
