// Windows and their web views. Handles may be copied to any thread; every
// operation on them is a request that runs on the main thread (at once when the
// caller is already there) and fails only when the window or web view is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/context.h"
#include "weft/result.h"
#include "weft/url.h"

namespace weft {

class App;

namespace detail {
struct WindowHandle;
struct NativeWebviewTag;
struct NativeWebviewConfigTag;
struct NativeWindowTag;
}  // namespace detail

// The toolkit's web view object; only valid on the main thread.
using NativeWebview = detail::NativeWebviewTag*;
// The web-view configuration that a window-open request asks the new view to use.
using NativeWebviewConfig = detail::NativeWebviewConfigTag*;
// The toolkit's window object; only valid on the main thread.
using NativeWindow = detail::NativeWindowTag*;

class Window {
 public:
  const std::string& label() const;
  bool operator==(const Window& other) const { return handle_ == other.handle_; }

  explicit Window(std::shared_ptr<detail::WindowHandle> handle) : handle_(std::move(handle)) {}
  const std::shared_ptr<detail::WindowHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<detail::WindowHandle> handle_;
};

// Each window holds one web view; the web view bears a label of its own.
class Webview {
 public:
  const std::string& label() const;
  bool operator==(const Webview& other) const { return handle_ == other.handle_; }

  explicit Webview(std::shared_ptr<detail::WindowHandle> handle) : handle_(std::move(handle)) {}
  const std::shared_ptr<detail::WindowHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<detail::WindowHandle> handle_;
};

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct InitializationScript {
  std::string source;
  bool main_frame_only = true;
};

enum class PageLoadEvent { started, finished };
enum class MediaKind { camera, microphone };
enum class MediaCaptureDecision { grant, deny, prompt };

// A page's request for a new window: from window.open, or from a link that
// asks for a new window. A request whose URL does not parse is refused unasked.
struct WindowOpenRequest {
  Url url;
  // The window features. This web engine hands them to the new web view only
  // after the answer, so here they are always empty; a pop-up created without
  // an inner size of its own takes the requested width and height (when the
  // page gave both) as it is shown.
  std::optional<Size> size;
  std::optional<Position> position;
  NativeWebview requester = nullptr;
  NativeWebviewConfig config = nullptr;  // for the new window's WindowSettings::webview_config
};

struct WindowOpenDecision {
  enum class Kind { create, deny, allow } kind = Kind::deny;
  std::optional<Window> window;  // with create

  static WindowOpenDecision deny() { return {}; }
  static WindowOpenDecision create(Window window) { return {Kind::create, std::move(window)}; }
};

struct WindowSettings {
  WindowSettings(std::string label, Url url) : label(std::move(label)), url(std::move(url)) {}

  std::string label;  // of the window and of its web view
  Url url;
  std::string title;
  // Both are the web view's: a window's menu bar comes on top of them.
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  // A hidden window's web view is given its inner size at once, so its page
  // lays out at that size before the window is first shown.
  bool visible = true;
  std::optional<Color> background_color;
  std::optional<Color> webview_background_color;
  std::optional<std::string> user_agent;
  std::vector<InitializationScript> initialization_scripts;
  // A window-open request's configuration: the window is the answer to that
  // request. The engine then loads the requested page into the new web view
  // itself (`url` is not loaded), and a visible window appears when the engine
  // says the page is ready to be shown. This engine runs the requesting view's
  // page scripts and command bridge in the new view, not the new view's own:
  // its initialization scripts run in its main frame as each page commits,
  // shortly after the document starts rather than before the page's scripts.
  // When its page closes itself (window.close), the window closes; so it does
  // when the requesting view commits another page or its window goes away.
  // Such a window carries no menu bar; the application's shortcuts still work in it.
  NativeWebviewConfig webview_config = nullptr;

  // A load that fails reports no finished event: it is dropped, and the view
  // keeps the page it showed (no error page).
  std::function<void(const Webview&, PageLoadEvent, const Url&)> on_page_load;
  // Asked for every navigation of the main frame and of sub-frames; false cancels it.
  std::function<bool(const Url&)> on_navigation;
  // Without one, the web view's window-open requests open nothing.
  std::function<WindowOpenDecision(const WindowOpenRequest&)> on_new_window;
  // Asked once per kind of device of a camera or microphone request, and for
  // both kinds when the page asks for the devices' names. Without one, these are
  // refused; every other permission (screen capture, location, notifications,
  // pointer lock, clipboard, ...) is refused in every web view.
  std::function<MediaCaptureDecision(const Webview&, MediaKind)> on_media_capture;
};

// Main thread only.
Result<Window> create_window(const App& app, WindowSettings settings);

// Web views created after this call offer the engine's simulated camera and
// microphone instead of the system's devices: for tests on machines that have none.
void use_simulated_capture_devices();

std::optional<Webview> find_webview(const App& app, std::string_view label);
Window window_of_webview(const Webview& webview);
Webview webview_of_window(const Window& window);
// Whether every web view in the window bears the window's own label.
bool is_single_webview_window(const Window& window);

Result<void> show_window(const Window& window);
Result<void> unminimize_window(const Window& window);
// Presents the window and gives it the keyboard focus. Called on the main
// thread while the application handles a user's action that came with an
// activation token (another launch, a click on a notification), it hands the
// token to the window, so desktops that require one bring it forward.
Result<void> focus_window(const Window& window);
// The window closes just after the current event has been handled, so a
// handler of its own web view may ask for it.
Result<void> close_window(const Window& window);
Result<bool> is_window_focused(const Window& window);

Result<void> load_url(const Webview& webview, const Url& url);
Result<void> reload_webview(const Webview& webview);
Result<Url> get_webview_url(const Webview& webview);
Result<void> run_script(const Webview& webview, std::string script);
// The callback gets the script's value as JSON text (empty when it gave none). It
// runs on the main thread; dropped uncalled when the web view goes away.
Result<void> run_script_with_result(const Webview& webview, std::string script,
                                    std::function<void(std::string)> callback);

Result<void> run_with_native_webview(const Webview& webview, std::function<void(NativeWebview)> task);
// The window's toolkit object, answered by the main thread; for handing to other
// native code (a dialog's parent), which may use it on the main thread only.
Result<NativeWindow> native_window_handle(const Window& window);

// The native web view's preferences.
class WebviewPreferences {
 public:
  explicit WebviewPreferences(void* settings) : settings_(settings) {}
  void set_javascript_can_open_windows_automatically(bool allowed);
  // Keeps the page at full pace while its window is hidden, minimised or behind
  // other windows: turns off every engine feature that throttles or suspends a
  // page for not being visible (its timers, CSS animations, audio and video,
  // loads, the web process). False when this engine lacks one of those features.
  bool set_inactive_scheduling_policy_none();

 private:
  void* settings_;
};
WebviewPreferences get_webview_preferences(NativeWebview webview);

}  // namespace weft
