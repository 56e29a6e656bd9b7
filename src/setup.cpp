/*
 * Builds the main window at startup and wires its handlers. setup_app holds a process activity and
 * loads the flavor. It grants the page capability and the notification listener before the hidden
 * window is created, then handles launch and later deep links. It ends by starting two detached
 * threads: the reachability probe and a delayed show. The window appears when a load finishes or
 * after three seconds, whichever comes first. find_main_view and bring_forward are the shared way
 * to reach and raise that window.
 */
#include "setup.h"

#include <chrono>
#include <cstdint>

#include "deep_link.h"
#include "flavor.h"
#include "navigation_policy.h"
#include "page_capability.h"
#include "page_commands.h"
#include "page_scripts.h"
#include "reachability_probe.h"
#include "update_check.h"
#include "user_agent.h"
#include "weft/process_activity.h"
#include "weft/services.h"
#include "weft/thread.h"

namespace wexo {

namespace {

// A user-initiated activity that still allows idle system sleep.
constexpr std::uint64_t activity_options = 0x00EFFFFF;
constexpr const char* activity_reason = "Live calls and presence in the Rivorad Ediruv";
constexpr auto delayed_show = std::chrono::seconds(3);
constexpr weft::Color window_background{0x1A, 0x1B, 0x1E, 0xFF};

weft::WindowSettings main_window_settings(const weft::App& app, const Flavor& flavor, const weft::Url& server_url) {
  weft::WindowSettings settings(main_label, server_url);
  // A missing product name gives an empty title rather than failing.
  settings.title = app.context().settings.product_name.value_or("");
  settings.inner_size = weft::Size{1440, 900};
  settings.min_inner_size = weft::Size{1024, 640};
  // Hidden at creation; show_when_loaded or the delayed show makes it visible.
  settings.visible = false;
  settings.background_color = window_background;
  settings.webview_background_color = window_background;
  settings.user_agent = build_user_agent();
  settings.initialization_scripts = {
      {server_url_script(flavor), true}, {desktop_scheme_script(flavor), true}, {update_check_script(), true}};
  settings.on_page_load = show_when_loaded;
  // One context, and so one PageActivity, is copied into both handlers, so window opens and
  // navigations share the pop-up labels and the hand-off limit.
  const NavigationContext navigation{app, flavor.allowNavigation, flavor.scheme, std::make_shared<PageActivity>()};
  settings.on_navigation = [navigation](const weft::Url& url) { return handle_navigation(navigation, url); };
  settings.on_new_window = [navigation](const weft::WindowOpenRequest& request) {
    return handle_new_window(navigation, request);
  };
  settings.on_media_capture = [hosts = flavor.allowNavigation](const weft::Webview& webview, weft::MediaKind kind) {
    return decide_media_capture(hosts, webview, kind);
  };
  return settings;
}

}  // namespace

std::optional<MainView> find_main_view(const weft::App& app) {
  const auto webview = weft::find_webview(app, main_label);
  if (!webview) return std::nullopt;
  weft::Window window = weft::window_of_webview(*webview);
  // A window holding more than this web view is not taken for the main view, so callers get
  // nothing.
  if (!weft::is_single_webview_window(window)) return std::nullopt;
  return MainView{*webview, std::move(window)};
}

weft::Result<void> setup_app(const weft::App& app) {
  // Held until the process ends: calls and presence must keep running while the window is hidden.
  static const auto activity = weft::begin_process_activity(activity_options, activity_reason);

  const Flavor flavor = load_flavor();
  auto server_url = weft::parse_url(flavor.serverUrl);
  // An unparsable server URL stops setup before any capability or window exists.
  if (!server_url) return server_url.error();

  // The first page may call the commands at once: grant and listen before the window exists.
  weft::grant_capability(app, page_ipc_capability(flavor));
  weft::add_notification_listener(weft::plugin_state<weft::NotificationService>(app),
                                  [app, hosts = flavor.allowNavigation](const weft::NotificationAction& action) {
                                    handle_notification_action(app, hosts, action);
                                  });

  auto window = weft::create_window(app, main_window_settings(app, flavor, server_url.value()));
  if (!window) return window.error();
  const weft::Window main_window = window.value();
  tune_webview(main_window);

  DeepLinkContext deep_links{app, flavor.scheme, server_url.value()};
  // A launch that fails to report its links completes no sign-in; nothing more.
  if (auto launch_links = weft::get_launch_deep_links(weft::plugin_state<weft::DeepLinkService>(app));
      launch_links && launch_links.value()) {
    // Links given at launch are handled before the listener exists; later ones arrive through
    // deep_link_event.
    handle_deep_links(deep_links, *launch_links.value());
  }
  weft::listen_event(app, deep_link_event, [context = std::move(deep_links)](const std::string& payload) {
    handle_deep_link_event(context, payload);
  });

  weft::add_reopen_listener(app, [app] { handle_reopen(app); });

  // The probe blocks on name resolution and on up to five seconds per address, so it runs off the
  // main thread.
  weft::spawn_detached([webview = weft::webview_of_window(main_window), url = server_url.value()] {
    probe_server_reachability_thread(webview, url);
  });
  // Shows the window after delayed_show even when no page has finished loading.
  weft::spawn_detached([main_window] { show_main_window_later_thread(main_window); });
  return weft::success();
}

void bring_forward(const weft::Window& window) {
  (void)weft::unminimize_window(window);
  (void)weft::show_window(window);
  (void)weft::focus_window(window);
}

void handle_reopen(const weft::App& app) {
  if (const auto main = find_main_view(app)) bring_forward(main->window);
}

void show_when_loaded(const weft::Webview& webview, weft::PageLoadEvent event, const weft::Url&) {
  // Only the finished event shows the window; any other load event is ignored.
  if (event != weft::PageLoadEvent::finished) return;
  const weft::Window window = weft::window_of_webview(webview);
  (void)weft::show_window(window);
  (void)weft::focus_window(window);
}

void tune_webview(const weft::Window& window) {
  (void)weft::run_with_native_webview(weft::webview_of_window(window), apply_webview_preferences);
}

void apply_webview_preferences(weft::NativeWebview webview) {
  weft::WebviewPreferences preferences = weft::get_webview_preferences(webview);
  // Lets a page's window.open without a click reach handle_new_window, where the pop-up limits
  // apply.
  preferences.set_javascript_can_open_windows_automatically(true);
  (void)preferences.set_inactive_scheduling_policy_none();
}

void show_main_window_later(const weft::Window& main_window) {
  // Blocks the calling thread for three seconds, which is why it runs on a thread of its own.
  weft::sleep_for(delayed_show);
  (void)weft::show_window(main_window);
}

void show_main_window_later_thread(weft::Window main_window) { show_main_window_later(main_window); }

}  // namespace wexo
