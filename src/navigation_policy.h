// What the shell's web views load and open: navigations of the main window and
// of the sign-in pop-ups, the page's requests for new windows, and its requests
// for the camera and the microphone.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page_activity_limits.h"
#include "weft/app.h"
#include "weft/url.h"
#include "weft/window.h"

namespace wexo {

inline constexpr const char* google_sign_in_host = "accounts.google.com";
inline constexpr const char* apple_id_sign_in_host = "appleid.apple.com";
// Under the reserved top-level domain ".invalid": no real server has this name.
inline constexpr const char* close_sentinel_host = "wexo-close.invalid";
inline constexpr const char* close_sentinel_url = "https://wexo-close.invalid/";
// The server's desktop sign-in start page: a window-open request for it goes to the browser.
inline constexpr const char* desktop_sign_in_path = "/login/desktop";
inline constexpr const char* popup_title = "Wexo World";
inline constexpr const char* popup_start_url = "about:blank";

// Raised by one for each pop-up the shell sets out to create, also when the
// creation then fails; never lowered, so no label is used twice in a process.
extern std::atomic<std::size_t> popup_counter;

// What becomes of a navigation.
enum class NavigationVerdict {
  load,            // secure pages, in-page schemes and the program's own pages
  refuse,          // the close sentinel and the program's own sign-in links: never loaded, never handed on
  hand_to_system,  // everything else: the system's default handler opens it
};

// What becomes of a page's request to open a new window.
enum class WindowOpenVerdict { popup, refuse, hand_to_system };

// What the main web view's handlers and those of its pop-ups keep.
struct NavigationContext {
  weft::App app;
  std::vector<std::string> allowed_hosts;  // the server's own hosts
  // The scheme of the program's own sign-in links. Such a link is only ever
  // genuine when the browser hands it back from outside; followed from inside,
  // the default handler (this program) would sign the user in with a code that
  // the page chose.
  std::string deep_link_scheme;
  std::shared_ptr<PageActivity> activity;  // the open pop-ups and the recent hand-offs
};

// "https", a host, and that host byte-for-byte one of `hosts` (the port does not count).
bool is_allowed_https_host(const weft::Url& url, const std::vector<std::string>& hosts);
// Whether the URL's host is the close sentinel's, whatever its scheme.
bool is_close_sentinel(const weft::Url& url);

NavigationVerdict classify_navigation(const weft::Url& url, std::string_view deep_link_scheme);
WindowOpenVerdict classify_window_open(const weft::Url& url, const std::vector<std::string>& allowed_hosts,
                                       std::string_view deep_link_scheme);
// Granted only while the web view shows a secure page of one of the server's own hosts.
weft::MediaCaptureDecision media_capture_for_page(const weft::Url& page, const std::vector<std::string>& allowed_hosts);

std::string popup_label(std::size_t number);
// The label for the next pop-up, taking its number from `popup_counter`.
std::string next_popup_label();

// The pop-up's initialization script: while the page has an opener, its
// window.close navigates to the close sentinel, which closes the pop-up.
std::string close_override_script();

// How a pop-up is built for a window-open request, with its navigation handler.
weft::WindowSettings popup_window_settings(const NavigationContext& context, const weft::WindowOpenRequest& request,
                                           const std::string& label);

// True loads the URL; false refuses it, after handing it to the system's
// default handler unless the policy refuses it outright or too many hand-offs
// came within the last second.
bool apply_navigation_policy(const NavigationContext& context, const weft::Url& url);

// The main web view's navigation handler.
bool handle_navigation(const NavigationContext& context, const weft::Url& url);
// A pop-up's navigation handler: the close sentinel closes the pop-up labelled `label`.
bool handle_popup_navigation(const NavigationContext& context, const std::string& label, const weft::Url& url);
// The main web view's window-open handler. Refuses a pop-up while
// `max_open_popups` are open.
weft::WindowOpenDecision handle_new_window(const NavigationContext& context, const weft::WindowOpenRequest& request);
// The main web view's camera and microphone handler; the kind of device does not count.
weft::MediaCaptureDecision decide_media_capture(const std::vector<std::string>& allowed_hosts,
                                                const weft::Webview& webview, weft::MediaKind kind);

}  // namespace wexo
