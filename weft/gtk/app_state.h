// Private state of the GTK/WebKit backend. Main thread only, except where noted.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "weft/acl.h"
#include "weft/app.h"
#include "weft/rendering.h"
#include "weft/thread.h"
#include "weft/window.h"

namespace weft::detail {

// The toolkit window's data entry that keeps its WindowHandle alive.
inline constexpr const char* window_handle_key = "weft-window-handle";

struct WindowHandle {
  explicit WindowHandle(WindowSettings window_settings)
      : label(window_settings.label), settings(std::move(window_settings)) {}

  std::string label;
  std::weak_ptr<AppState> app;
  // Set while the window exists; read on the main thread only.
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  // Readable from any thread: whether requests can still reach the window.
  std::atomic<bool> alive{false};
  // The current load has failed; its end is not a finished page load.
  bool load_failed = false;
  WindowSettings settings;  // the handlers live as long as the window
  // Where the bridge's calls from this web view come from, for the URL they
  // last came from: parsed once per page, not on every call. Main thread only.
  std::string caller_uri;
  std::optional<CallOrigin> caller;
};

struct AppState {
  AppContext context;
  AppBuilder builder;
  GtkApplication* gtk_app = nullptr;
  std::atomic<bool> loop_running{false};
  bool setup_done = false;
  std::string build_error;
  RenderingPath rendering;  // chosen before GTK starts

  std::unique_ptr<AccessControl> access_control;
  WebKitNetworkSession* network_session = nullptr;
  std::map<std::string, std::shared_ptr<WindowHandle>, std::less<>> windows;
  std::multimap<std::string, std::function<void(const std::string&)>> event_listeners;
  // Told of the URIs that the application is opened with: at launch before the
  // setup hook runs, later whenever another launch hands its URIs over. Each
  // tells whether it took any of them; a later launch that nobody took is a reopen.
  std::vector<std::function<bool(const std::vector<std::string>& uris, bool at_launch)>> open_listeners;
  std::vector<std::function<void()>> reopen_listeners;
  // The activation token of the user's action being handled, if it carried one.
  std::optional<std::string> activation_token;
};

// While it lives, windows brought forward with focus_window() carry the
// activation token of the user's action being handled (another launch, a click
// on a notification), so that desktops which require one let them come
// forward. Main thread only; `app` may be null.
class ActivationScope {
 public:
  ActivationScope(AppState* app, std::optional<std::string> token) : app_(app) {
    if (app_) previous_ = std::exchange(app_->activation_token, std::move(token));
  }
  ~ActivationScope() {
    if (app_) app_->activation_token = std::move(previous_);
  }
  ActivationScope(const ActivationScope&) = delete;
  ActivationScope& operator=(const ActivationScope&) = delete;

 private:
  AppState* app_;
  std::optional<std::string> previous_;
};

App app_of(const std::shared_ptr<AppState>& state);

// Decides how windows and web views draw on this machine, sets GTK's renderer
// accordingly (before GTK starts) and logs the decision when WEFT_LOG_RENDERING is set.
RenderingPath choose_rendering_path();
// Applies the rendering path to a web view's settings.
void apply_rendering_path(const RenderingPath& path, WebKitSettings* settings);
// The web views' network session with the application's persistent website
// data and the certificates allowed for particular hosts; made on first use.
WebKitNetworkSession* network_session(AppState& state);
// Registers the local asset scheme with the default web context, once.
void register_asset_scheme(const std::shared_ptr<AppState>& state);
// Installs the bridge from the top frame's script to the application's commands.
void install_bridge(WebKitUserContentManager* manager, WindowHandle* handle);
// Lets the bridge tell calls from this window's web view apart from those of the views it opened.
void attach_bridge(WindowHandle* handle);
// Answers the engine's script dialogs and downloads as a view without handlers for them: nothing shown or saved.
void refuse_engine_ui(WebKitWebView* webview);
// Connects the window's navigation, window-open and permission handlers.
void connect_policy_handlers(const std::shared_ptr<WindowHandle>& handle);
// For a window created as the answer to a window-open request: runs its
// initialization scripts on each page, applies the request's size and shows the
// window once the engine says its page is ready.
void set_up_window_open_answer(const std::shared_ptr<WindowHandle>& handle);
// From now on every window of the application carries its icon (the
// context's icon images, or else its default window icon).
void give_windows_the_application_icon(const AppContext& context);
// Turns the menu into the toolkit's menu bar and wires its items' events.
void install_menu(const std::shared_ptr<AppState>& state, const Menu& menu);

}  // namespace weft::detail
