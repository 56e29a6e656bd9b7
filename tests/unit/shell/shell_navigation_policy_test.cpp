// What the shell's web views load, which window-open requests become pop-ups,
// who gets the camera, and how a pop-up is built.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "navigation_policy.h"
#include "weft/url.h"

namespace {

using wexo::NavigationVerdict;
using wexo::WindowOpenVerdict;

// Allowed hosts; entries are compared exactly as written.
const std::vector<std::string> allowed = {"app.example.com", "localhost"};
// The scheme treated as the program's own in the policy calls.
constexpr const char* own_scheme = "viduroded";

// A literal that fails to parse is recorded as a test failure together with its text.
weft::Url url(const std::string& text) {
  auto parsed = weft::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value();
}

// Only https passes. The parsed host, which parsing lowercases, must equal an entry exactly, so
// subdomains, parent domains and look-alike suffixes fail. The port, path, query and fragment are
// ignored. An empty entry does not match a file URL.
TEST(ShellNavigationPolicy, AllowedHttpsHostIsAnExactHostMatchOverHttpsOnly) {
  const struct {
    const char* url;
    std::vector<std::string> hosts;
    bool expected;
  } cases[] = {
      {"https://app.example.com/room/7", allowed, true},
      {"https://app.example.com:8443/", allowed, true},  // the port is not part of the host
      {"https://localhost:4443/page?x#y", allowed, true},
      {"http://app.example.com/", allowed, false},
      {"wss://app.example.com/", allowed, false},
      {"https://sub.app.example.com/", allowed, false},
      {"https://example.com/", allowed, false},
      {"https://app.example.com.evil.test/", allowed, false},
      {"HTTPS://APP.EXAMPLE.COM/", allowed, true},               // parsed to lower case
      {"https://app.example.com/", {"App.example.com"}, false},  // an entry is never folded
      {"https://app.example.com/", {}, false},
      {"file:///etc/passwd", {""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wexo::is_allowed_https_host(url(c.url), c.hosts), c.expected) << c.url;
  }
}

// Refusal is checked first: the sentinel host refuses under any scheme, port or path. The own
// scheme, matched after parsing lowercases it, refuses with any host or none. After that https,
// about, data, blob and weft load, and every other scheme is handed to the system.
TEST(ShellNavigationPolicy, NavigationsLoadSecureAndInPageSchemesAndHandEverythingElseOn) {
  const struct {
    const char* url;
    NavigationVerdict expected;
  } cases[] = {
      {"https://app.example.com/", NavigationVerdict::load},
      {"https://any-other-site.example.org/path", NavigationVerdict::load},
      {"https://app.example.com/login/desktop", NavigationVerdict::load},
      {"about:blank", NavigationVerdict::load},
      {"about:srcdoc", NavigationVerdict::load},
      {"data:text/html,hi", NavigationVerdict::load},
      {"blob:https://app.example.com/0b0e7c2a-1f7e-4c55-9d0a-6b1d6f3f2b1c", NavigationVerdict::load},
      {"weft://localhost/index.html", NavigationVerdict::load},
      {"http://app.example.com/", NavigationVerdict::hand_to_system},
      {"mailto:ana@example.com", NavigationVerdict::hand_to_system},
      {"tel:+15551234567", NavigationVerdict::hand_to_system},
      {"file:///home/user/notes.txt", NavigationVerdict::hand_to_system},
      {"ftp://files.example.com/", NavigationVerdict::hand_to_system},
      {"weftx://localhost/", NavigationVerdict::hand_to_system},
      // The sentinel is refused whatever the scheme, path or port, and never handed on.
      {"https://wexo-close.invalid/", NavigationVerdict::refuse},
      {"http://wexo-close.invalid/", NavigationVerdict::refuse},
      {"https://wexo-close.invalid:444/later?x", NavigationVerdict::refuse},
      {"viduroded://wexo-close.invalid/", NavigationVerdict::refuse},
      // Only the exact host is the sentinel.
      {"https://a.wexo-close.invalid/", NavigationVerdict::load},
      {"http://wexo-close.invalid.example/", NavigationVerdict::hand_to_system},
      // The program's own sign-in links are refused from inside, whatever their host
      // or case; other flavors' schemes and look-alikes are ordinary custom schemes.
      {"viduroded://auth?code=1", NavigationVerdict::refuse},
      {"VIDURODED://auth?code=1", NavigationVerdict::refuse},
      {"viduroded:auth?code=1", NavigationVerdict::refuse},
      {"viduroded://elsewhere/", NavigationVerdict::refuse},
      {"viduroded-dev://auth?code=1", NavigationVerdict::hand_to_system},
      {"xviduroded://auth?code=1", NavigationVerdict::hand_to_system},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wexo::classify_navigation(url(c.url), own_scheme), c.expected) << c.url;
  }
  // The close_sentinel_url constant itself must parse to a refused navigation.
  EXPECT_EQ(wexo::classify_navigation(url(wexo::close_sentinel_url), own_scheme), NavigationVerdict::refuse);
  // Another build's scheme is its own: this build hands it on.
  EXPECT_EQ(wexo::classify_navigation(url("viduroded-dev://auth?code=1"), "viduroded-dev"), NavigationVerdict::refuse);
}

// An https page on an allowed host pops up, except the exact path /login/desktop, which goes to
// the system whatever its query or fragment. The path compare is case-sensitive, and a trailing
// slash makes a different path. The sign-in provider hosts pop up over https, own-scheme links are
// refused, and everything else goes to the system.
TEST(ShellNavigationPolicy, WindowOpenRequestsBecomePopUpsOnlyForOwnAndSignInPages) {
  const struct {
    const char* url;
    WindowOpenVerdict expected;
  } cases[] = {
      {"https://app.example.com/rooms", WindowOpenVerdict::popup},
      {"https://localhost:4443/page/x", WindowOpenVerdict::popup},
      {"https://app.example.com/login/desktop/", WindowOpenVerdict::popup},  // a different path
      {"https://app.example.com/Login/desktop", WindowOpenVerdict::popup},
      {"https://app.example.com/login/desktop/complete", WindowOpenVerdict::popup},
      {"https://app.example.com/login/desktop", WindowOpenVerdict::hand_to_system},
      {"https://app.example.com/login/desktop?from=app", WindowOpenVerdict::hand_to_system},
      {"https://app.example.com/login/desktop#top", WindowOpenVerdict::hand_to_system},
      {"https://localhost:4443/login/desktop", WindowOpenVerdict::hand_to_system},
      {"http://app.example.com/rooms", WindowOpenVerdict::hand_to_system},
      {"https://accounts.google.com/o/oauth2/auth?x=1", WindowOpenVerdict::popup},
      {"https://appleid.apple.com/auth/authorize", WindowOpenVerdict::popup},
      {"https://accounts.google.com/login/desktop", WindowOpenVerdict::popup},  // not the server's page
      {"http://accounts.google.com/", WindowOpenVerdict::hand_to_system},
      {"https://eu.accounts.google.com/", WindowOpenVerdict::hand_to_system},
      {"https://google.com/", WindowOpenVerdict::hand_to_system},
      {"https://other.example.org/", WindowOpenVerdict::hand_to_system},
      {"about:blank", WindowOpenVerdict::hand_to_system},
      {"mailto:ana@example.com", WindowOpenVerdict::hand_to_system},
      {"viduroded://auth?code=1", WindowOpenVerdict::refuse},
      {"Viduroded://auth", WindowOpenVerdict::refuse},
      {"viduroded-uat://auth?code=1", WindowOpenVerdict::hand_to_system},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wexo::classify_window_open(url(c.url), allowed, own_scheme), c.expected) << c.url;
  }
  // With an empty allowed list the server's pages go to the system, but a provider host still pops
  // up, so the provider list does not depend on the allowed hosts.
  EXPECT_EQ(wexo::classify_window_open(url("https://app.example.com/rooms"), {}, own_scheme),
            WindowOpenVerdict::hand_to_system);
  EXPECT_EQ(wexo::classify_window_open(url("https://accounts.google.com/"), {}, own_scheme), WindowOpenVerdict::popup);
}

// Grant happens only when the page's host passes the allowed https check; the local weft page and
// about:blank are denied.
TEST(ShellNavigationPolicy, CameraAndMicrophoneOnlyWhileShowingAnOwnSecurePage) {
  const struct {
    const char* page;
    weft::MediaCaptureDecision expected;
  } cases[] = {
      {"https://app.example.com/call/7", weft::MediaCaptureDecision::grant},
      {"https://localhost:4443/", weft::MediaCaptureDecision::grant},
      {"http://app.example.com/call/7", weft::MediaCaptureDecision::deny},
      {"https://other.example.org/", weft::MediaCaptureDecision::deny},
      {"https://accounts.google.com/", weft::MediaCaptureDecision::deny},
      {"weft://localhost/index.html", weft::MediaCaptureDecision::deny},
      {"about:blank", weft::MediaCaptureDecision::deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wexo::media_capture_for_page(url(c.page), allowed), c.expected) << c.page;
  }
}

TEST(ShellNavigationPolicy, PopUpLabelsCountUpAndStayUniqueAcrossThreads) {
  // A label is "popup-" followed by the number in decimal.
  EXPECT_EQ(wexo::popup_label(0), "popup-0");
  EXPECT_EQ(wexo::popup_label(12), "popup-12");

  // The counter is shared by the whole process, so the test reads its current value instead of
  // assuming zero.
  const std::size_t first = wexo::popup_counter.load();
  EXPECT_EQ(wexo::next_popup_label(), wexo::popup_label(first));
  EXPECT_EQ(wexo::next_popup_label(), wexo::popup_label(first + 1));

  // 8 threads times 500 labels gives 4000 requests.
  constexpr int threads = 8, per_thread = 500;
  std::vector<std::vector<std::string>> taken(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&taken, t] {
      for (int i = 0; i < per_thread; ++i) taken[t].push_back(wexo::next_popup_label());
    });
  }
  for (auto& worker : workers) worker.join();
  std::set<std::string> distinct;
  for (const auto& labels : taken) distinct.insert(labels.begin(), labels.end());
  // All 4000 labels distinct means no two threads got the same counter value.
  EXPECT_EQ(distinct.size(), std::size_t{threads * per_thread});
  // The two calls above plus the 4000 from the threads.
  EXPECT_EQ(wexo::popup_counter.load(), first + 2 + threads * per_thread);
}

TEST(ShellNavigationPolicy, PopUpsAreBuiltBlankWithTheRequestsSizeAndNoWayToOpenMore) {
  // The handlers are built, not called.
  const wexo::NavigationContext context{weft::App{nullptr}, allowed, own_scheme, nullptr};
  auto* config = reinterpret_cast<weft::NativeWebviewConfig>(0x1);

  // A request that carries a size, a position and a webview config.
  weft::WindowOpenRequest sized{url("https://localhost/page/x"), weft::Size{500, 600}, weft::Position{10, 20}, nullptr,
                                config};
  // The pop-up starts at about:blank rather than the requested URL, with a fixed title; the
  // request's size, position and config are carried over.
  const weft::WindowSettings settings = wexo::popup_window_settings(context, sized, "popup-3");
  EXPECT_EQ(settings.label, "popup-3");
  EXPECT_EQ(settings.url.href(), "about:blank");
  EXPECT_EQ(settings.title, "Wexo World");
  ASSERT_TRUE(settings.inner_size);
  EXPECT_EQ(settings.inner_size->width, 500);
  EXPECT_EQ(settings.inner_size->height, 600);
  ASSERT_TRUE(settings.position);
  EXPECT_EQ(settings.position->x, 10);
  EXPECT_EQ(settings.position->y, 20);
  EXPECT_TRUE(settings.visible);
  EXPECT_EQ(settings.webview_config, config);
  // The user agent must end with the desktop marker.
  EXPECT_TRUE(settings.user_agent && settings.user_agent->ends_with(" WexoDesktop"));
  ASSERT_EQ(settings.initialization_scripts.size(), 1u);
  // The close override is the only startup script, and it runs in the main frame only.
  EXPECT_EQ(settings.initialization_scripts[0].source, wexo::close_override_script());
  EXPECT_TRUE(settings.initialization_scripts[0].main_frame_only);
  EXPECT_FALSE(settings.background_color);
  // Only the navigation handler is set; the new-window, page-load and media-capture handlers stay
  // empty.
  EXPECT_TRUE(settings.on_navigation);
  EXPECT_FALSE(settings.on_new_window) << "a pop-up must not open windows of its own";
  EXPECT_FALSE(settings.on_page_load);
  EXPECT_FALSE(settings.on_media_capture);

  // With no size or position in the request, the settings leave both unset.
  const weft::WindowOpenRequest unsized{url("https://localhost/page/x"), std::nullopt, std::nullopt, nullptr, config};
  const weft::WindowSettings plain = wexo::popup_window_settings(context, unsized, "popup-4");
  EXPECT_FALSE(plain.inner_size);
  EXPECT_FALSE(plain.position);
}

}  // namespace
