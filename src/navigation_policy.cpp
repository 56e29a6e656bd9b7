/*
 * Decides what the main web view and its sign-in pop-ups may load, open and capture. The
 * classifiers pick a verdict from the URL alone. The handlers act on it through a
 * NavigationContext, whose shared PageActivity holds the hand-off rate limit and the labels of
 * created pop-ups. A pop-up gets a fresh label from popup_counter and a navigation handler that
 * closes it on the close sentinel and otherwise applies the main view's policy.
 */
#include "navigation_policy.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "deep_link.h"
#include "setup.h"
#include "user_agent.h"
#include "weft/assets.h"
#include "weft/services.h"

namespace wexo {

// Shared by every NavigationContext in the process; fetch_add hands concurrent callers distinct
// numbers.
std::atomic<std::size_t> popup_counter{0};

namespace {

bool is_sign_in_provider(const weft::Url& url) {
  return url.scheme() == "https" && url.has_host() &&
         (url.host() == google_sign_in_host || url.host() == apple_id_sign_in_host);
}

// A failure to start the handler, or a hand-off over the limit, is dropped: the
// caller refuses the URL all the same.
void hand_to_system(const NavigationContext& context, const weft::Url& url) {
  // admit records the time only when it lets the hand-off through, so a refused hand-off leaves
  // the window unchanged and never reaches the opener.
  if (!context.activity->hand_offs.admit(RateLimit::Clock::now())) return;
  (void)weft::open_in_browser(weft::plugin_state<weft::OpenerService>(context.app), url.href());
}

// The pop-ups still open, with the labels of closed ones forgotten.
std::size_t open_popups(const NavigationContext& context) {
  // Pruning before counting keeps a window the user already closed from holding one of the
  // max_open_popups slots.
  std::erase_if(context.activity->popup_labels,
                [&](const std::string& label) { return !weft::find_webview(context.app, label); });
  return context.activity->popup_labels.size();
}

// Closes the pop-up that the sentinel navigation came from, when it is still
// there and holds only its own web view.
void close_popup(const weft::App& app, const std::string& label) {
  const auto webview = weft::find_webview(app, label);
  if (!webview) return;
  const weft::Window window = weft::window_of_webview(*webview);
  // A window holding more than this one web view stays open.
  if (!weft::is_single_webview_window(window)) return;
  (void)weft::close_window(window);
}

}  // namespace

bool is_allowed_https_host(const weft::Url& url, const std::vector<std::string>& hosts) {
  if (url.scheme() != "https" || !url.has_host()) return false;
  return std::find(hosts.begin(), hosts.end(), url.host()) != hosts.end();
}

bool is_close_sentinel(const weft::Url& url) { return url.has_host() && url.host() == close_sentinel_host; }

NavigationVerdict classify_navigation(const weft::Url& url, std::string_view deep_link_scheme) {
  if (is_close_sentinel(url) || is_deep_link_scheme(url, deep_link_scheme)) return NavigationVerdict::refuse;
  // No host test: every secure page of every site loads in place.
  constexpr std::array<std::string_view, 4> in_place = {"blob", "data", "https", "about"};
  const std::string_view scheme = url.scheme();
  if (scheme == weft::local_asset_scheme || std::find(in_place.begin(), in_place.end(), scheme) != in_place.end()) {
    return NavigationVerdict::load;
  }
  return NavigationVerdict::hand_to_system;
}

WindowOpenVerdict classify_window_open(const weft::Url& url, const std::vector<std::string>& allowed_hosts,
                                       std::string_view deep_link_scheme) {
  if (is_deep_link_scheme(url, deep_link_scheme)) return WindowOpenVerdict::refuse;
  if (is_allowed_https_host(url, allowed_hosts)) {
    // The desktop sign-in starts in the user's browser, which returns through the deep link.
    return url.path() == desktop_sign_in_path ? WindowOpenVerdict::hand_to_system : WindowOpenVerdict::popup;
  }
  // Any other host, and any non-https URL, goes to the system's default handler instead of a shell
  // window.
  return is_sign_in_provider(url) ? WindowOpenVerdict::popup : WindowOpenVerdict::hand_to_system;
}

weft::MediaCaptureDecision media_capture_for_page(const weft::Url& page,
                                                  const std::vector<std::string>& allowed_hosts) {
  return is_allowed_https_host(page, allowed_hosts) ? weft::MediaCaptureDecision::grant
                                                    : weft::MediaCaptureDecision::deny;
}

std::string popup_label(std::size_t number) { return "popup-" + std::to_string(number); }

std::string next_popup_label() { return popup_label(popup_counter.fetch_add(1, std::memory_order_seq_cst)); }

// The sentinel URL is spliced between the two raw-string pieces inside double quotes, so it must
// hold no quote or backslash. A page without an opener keeps the original close.
std::string close_override_script() {
  return std::string(R"js(;(() => {
  const closeWindow = window.close.bind(window);
  window.close = () => {
    if (window.opener) {
      location.assign(")js") +
         close_sentinel_url + R"js(");
    } else {
      closeWindow();
    }
  };
})();
)js";
}

weft::WindowSettings popup_window_settings(const NavigationContext& context, const weft::WindowOpenRequest& request,
                                           const std::string& label) {
  weft::WindowSettings settings(label, weft::parse_url(popup_start_url).value());
  settings.title = popup_title;
  settings.inner_size = request.size;
  settings.position = request.position;
  settings.webview_config = request.config;
  settings.user_agent = build_user_agent();
  settings.initialization_scripts = {{close_override_script(), true}};
  // No page-load, window-open or camera handler: a pop-up opens nothing further.
  settings.on_navigation = [context, label](const weft::Url& url) {
    // The lambda holds a copy of the context, so every pop-up shares the main view's PageActivity
    // through the shared_ptr.
    return handle_popup_navigation(context, label, url);
  };
  return settings;
}

bool apply_navigation_policy(const NavigationContext& context, const weft::Url& url) {
  switch (classify_navigation(url, context.deep_link_scheme)) {
    case NavigationVerdict::load:
      return true;
    case NavigationVerdict::refuse:
      return false;
    case NavigationVerdict::hand_to_system:
      hand_to_system(context, url);
      return false;
  }
  // Reached only for a value outside the three cases; refusing is the fallback.
  return false;
}

bool handle_navigation(const NavigationContext& context, const weft::Url& url) {
  return apply_navigation_policy(context, url);
}

bool handle_popup_navigation(const NavigationContext& context, const std::string& label, const weft::Url& url) {
  // Handled before the policy, which would only refuse it, so the pop-up closes instead of staying
  // on its page.
  if (is_close_sentinel(url)) {
    close_popup(context.app, label);
    return false;
  }
  return apply_navigation_policy(context, url);
}

weft::WindowOpenDecision handle_new_window(const NavigationContext& context, const weft::WindowOpenRequest& request) {
  switch (classify_window_open(request.url, context.allowed_hosts, context.deep_link_scheme)) {
    case WindowOpenVerdict::refuse:
      return weft::WindowOpenDecision::deny();
    case WindowOpenVerdict::hand_to_system:
      hand_to_system(context, request.url);
      return weft::WindowOpenDecision::deny();
    case WindowOpenVerdict::popup:
      break;
  }
  // With four labels still live, a fifth request is denied before any counter number is spent.
  if (open_popups(context) >= max_open_popups) return weft::WindowOpenDecision::deny();
  // The number is spent even when the window cannot be built.
  const std::string label = next_popup_label();
  auto window = weft::create_window(context.app, popup_window_settings(context, request, label));
  if (!window) return weft::WindowOpenDecision::deny();
  // Recorded only once the window exists, so a failed creation takes no slot.
  context.activity->popup_labels.push_back(label);
  tune_webview(window.value());
  return weft::WindowOpenDecision::create(window.value());
}

weft::MediaCaptureDecision decide_media_capture(const std::vector<std::string>& allowed_hosts,
                                                const weft::Webview& webview, weft::MediaKind) {
  // The page the view shows decides, not the requesting frame's own origin.
  const auto page = weft::get_webview_url(webview);
  // A view with no readable URL has no page to judge, so capture is denied.
  if (!page) return weft::MediaCaptureDecision::deny;
  return media_capture_for_page(page.value(), allowed_hosts);
}

}  // namespace wexo
