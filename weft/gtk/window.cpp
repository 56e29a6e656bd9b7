#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

#include "app_state.h"

namespace weft {

namespace {

using detail::WindowHandle;

// Set by tests before any window exists; read on the main thread.
std::atomic<bool> simulated_capture_devices{false};

std::string css_color(const Color& color) {
  char text[48];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.4f)", color.red, color.green, color.blue, color.alpha / 255.0);
  return text;
}

// GTK 4 styles windows through CSS: one class per background colour in use.
void set_window_background(GtkWindow* window, const Color& color) {
  char name[32];
  std::snprintf(name, sizeof name, "weft-bg-%02x%02x%02x%02x", color.red, color.green, color.blue, color.alpha);
  static std::vector<std::string> installed;
  if (std::find(installed.begin(), installed.end(), name) == installed.end()) {
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string css = std::string("window.") + name + " { background-color: " + css_color(color) + "; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    installed.emplace_back(name);
  }
  gtk_widget_add_css_class(GTK_WIDGET(window), name);
  // The window's own chrome (its menu bar) must stay readable on a dark background.
  const double luminance = 0.2126 * color.red + 0.7152 * color.green + 0.0722 * color.blue;
  if (luminance < 128) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// The toolkit lays out only what is on screen: a hidden window's web view would
// have no size, and its page would lay out at 0 x 0 until the window is shown.
// Given the size it will have, the page lays out (and is ready to paint) while
// hidden; showing the window lays everything out again as usual.
void size_hidden_webview(GtkWidget* webview, int width, int height) {
  int minimum_width = 0, minimum_height = 0;
  gtk_widget_measure(webview, GTK_ORIENTATION_HORIZONTAL, -1, &minimum_width, nullptr, nullptr, nullptr);
  width = std::max(width, minimum_width);
  gtk_widget_measure(webview, GTK_ORIENTATION_VERTICAL, width, &minimum_height, nullptr, nullptr, nullptr);
  const GtkAllocation area{0, 0, width, std::max(height, minimum_height)};
  gtk_widget_size_allocate(webview, &area, -1);
}

std::optional<Url> current_url(WebKitWebView* webview) {
  const char* uri = webkit_web_view_get_uri(webview);
  if (!uri) return std::nullopt;
  auto parsed = parse_url(uri);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// A load that fails (refused, unreachable, a bad certificate, a name that does
// not resolve, cancelled) is dropped: the engine's error page would replace
// whatever the view shows, so the view keeps its current page, and the failed
// load is not reported as a finished one.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<WindowHandle*>(data)->load_failed = true;
  return TRUE;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto* handle = static_cast<WindowHandle*>(data);
  if (event == WEBKIT_LOAD_STARTED) handle->load_failed = false;
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  if (event == WEBKIT_LOAD_FINISHED && std::exchange(handle->load_failed, false)) return;
  if (!handle->settings.on_page_load) return;
  auto app = handle->app.lock();
  if (!app) return;
  const auto found = app->windows.find(handle->label);
  if (found == app->windows.end()) return;
  const auto url = current_url(webview);
  if (!url) return;
  handle->settings.on_page_load(Webview(found->second),
                                event == WEBKIT_LOAD_STARTED ? PageLoadEvent::started : PageLoadEvent::finished, *url);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* handle = static_cast<WindowHandle*>(data);
  handle->alive = false;
  handle->window = nullptr;
  handle->webview = nullptr;
  if (auto app = handle->app.lock()) {
    const auto found = app->windows.find(handle->label);
    if (found != app->windows.end() && found->second.get() == handle) app->windows.erase(found);
  }
}

WebKitUserContentManager* make_content_manager(const detail::AppState& app, WindowHandle* handle) {
  const WindowSettings& settings = handle->settings;
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  detail::install_bridge(manager, handle);
  auto add = [manager](const std::string& source, bool main_frame_only) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  // Every frame: in frames, which the bridge stays out of, the scripts' calls are refused without it.
  for (const auto& service : app.builder.services) {
    if (auto script = service->page_script(); !script.empty()) add(script, false);
  }
  for (const auto& script : settings.initialization_scripts) add(script.source, script.main_frame_only);
  return manager;
}

// Runs `task` with the live handle on the main thread; fails when the window is gone.
Result<void> request(const std::shared_ptr<WindowHandle>& handle, std::function<void(WindowHandle&)> task) {
  auto app = handle->app.lock();
  if (!app || !handle->alive) return Error{"the window is closed"};
  return post_to_event_loop(detail::app_of(app), [handle, task = std::move(task)] {
    if (handle->alive) task(*handle);
  });
}

// Like request(), but waits (without a limit) for the answer.
template <class T>
Result<T> ask(const std::shared_ptr<WindowHandle>& handle, std::function<Result<T>(WindowHandle&)> question) {
  auto app = handle->app.lock();
  if (!app || !handle->alive) return Error{"the window is closed"};
  if (on_main_thread()) return question(*handle);
  // The sender lives only in the task: a task that is dropped unrun ends the wait.
  auto answer = std::make_shared<Channel<Result<T>>>();
  auto posted = post_to_event_loop(detail::app_of(app), [handle, question = std::move(question),
                                                          sender = answer->sender()] {
    sender.send(handle->alive ? question(*handle) : Result<T>(Error{"the window is closed"}));
  });
  if (!posted) return posted.error();
  auto received = answer->receive_until(std::chrono::steady_clock::time_point::max());
  if (!received) return Error{"the event loop dropped the request"};
  return std::move(*received);
}

}  // namespace

const std::string& Window::label() const { return handle_->label; }
const std::string& Webview::label() const { return handle_->label; }

Result<Window> create_window(const App& app, WindowSettings requested) {
  auto state = app.state();
  if (state->windows.contains(requested.label)) return Error{"a window labelled " + requested.label + " already exists"};

  auto handle = std::make_shared<WindowHandle>(std::move(requested));
  handle->app = state;
  const WindowSettings& settings = handle->settings;

  WebKitSettings* web_settings = webkit_settings_new();
  detail::apply_rendering_path(state->rendering, web_settings);
  if (simulated_capture_devices) webkit_settings_set_enable_mock_capture_devices(web_settings, TRUE);
  if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  WebKitUserContentManager* content = make_content_manager(*state, handle.get());
  GObject* related = reinterpret_cast<GObject*>(settings.webview_config);
  // A view opened by another shares that view's session; every other view gets the application's.
  auto* webview = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", web_settings,
                                                         "user-content-manager", content, "related-view", related,
                                                         nullptr)
                                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", web_settings,
                                                         "user-content-manager", content, "network-session",
                                                         detail::network_session(*state), nullptr));
  g_object_unref(web_settings);
  g_object_unref(content);
  if (!webview) return Error{"failed to create the web view"};

  GtkWidget* window = gtk_application_window_new(state->gtk_app);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  // GTK 4 leaves window placement to the window manager: a requested position is not applied.
  if (settings.background_color) set_window_background(GTK_WINDOW(window), *settings.background_color);
  // The menu bar is laid out above the web view by hand, so the window's inner
  // size is the web view's. A window that a page opened carries none.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  GMenuModel* menu_model = gtk_application_get_menubar(state->gtk_app);
  GtkWidget* menu_bar =
      menu_model && !settings.webview_config ? gtk_popover_menu_bar_new_from_model(menu_model) : nullptr;
  if (menu_bar) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), menu_bar);
    gtk_widget_set_vexpand(GTK_WIDGET(webview), TRUE);
    gtk_box_append(GTK_BOX(column), GTK_WIDGET(webview));
    gtk_window_set_child(GTK_WINDOW(window), column);
  } else {
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(webview));
  }
  if (settings.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(webview), static_cast<int>(settings.min_inner_size->width),
                                static_cast<int>(settings.min_inner_size->height));
  }
  // Without a size of its own a window opens at 800 x 600 rather than at its content's natural size.
  const Size size = settings.inner_size.value_or(Size{800, 600});
  const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  int menu_bar_height = 0;
  if (menu_bar) {
    gtk_widget_measure(menu_bar, GTK_ORIENTATION_VERTICAL, width, nullptr, &menu_bar_height, nullptr, nullptr);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height + menu_bar_height);
  if (settings.webview_background_color) {
    const Color& c = *settings.webview_background_color;
    const GdkRGBA rgba{c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, c.alpha / 255.0f};
    webkit_web_view_set_background_color(webview, &rgba);
  }

  handle->window = GTK_WINDOW(window);
  handle->webview = webview;
  handle->alive = true;

  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), handle.get());
  g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), handle.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), handle.get());
  detail::connect_policy_handlers(handle);
  detail::refuse_engine_ui(webview);
  detail::attach_bridge(handle.get());
  state->windows.emplace(handle->label, handle);

  // Keep the handle (and its handlers) alive exactly as long as the widget.
  g_object_set_data_full(G_OBJECT(window), detail::window_handle_key, new std::shared_ptr<WindowHandle>(handle),
                         [](gpointer data) { delete static_cast<std::shared_ptr<WindowHandle>*>(data); });

  if (settings.webview_config) {
    detail::set_up_window_open_answer(handle);  // the engine loads the requested page once it has the view
  } else {
    if (!settings.visible) size_hidden_webview(GTK_WIDGET(webview), width, height);
    webkit_web_view_load_uri(webview, settings.url.href().c_str());
    if (settings.visible) gtk_window_present(GTK_WINDOW(window));
  }
  return Window(handle);
}

void use_simulated_capture_devices() { simulated_capture_devices = true; }

std::optional<Webview> find_webview(const App& app, std::string_view label) {
  const auto& windows = app.state()->windows;
  if (on_main_thread()) {
    const auto found = windows.find(label);
    if (found == windows.end()) return std::nullopt;
    return Webview(found->second);
  }
  auto answer = std::make_shared<Channel<std::optional<Webview>>>();
  auto state = app.state();
  if (!post_to_event_loop(app, [state, label = std::string(label), sender = answer->sender()] {
        const auto found = state->windows.find(label);
        sender.send(found == state->windows.end() ? std::nullopt : std::optional(Webview(found->second)));
      })) {
    return std::nullopt;
  }
  return answer->receive_until(std::chrono::steady_clock::time_point::max()).value_or(std::nullopt);
}

Window window_of_webview(const Webview& webview) { return Window(webview.handle()); }
Webview webview_of_window(const Window& window) { return Webview(window.handle()); }

// Every window of this backend holds exactly one web view, labelled like the window.
bool is_single_webview_window(const Window& window) { return static_cast<bool>(window.handle()); }

Result<void> show_window(const Window& window) {
  return request(window.handle(), [](WindowHandle& h) { gtk_widget_set_visible(GTK_WIDGET(h.window), TRUE); });
}

Result<void> unminimize_window(const Window& window) {
  return request(window.handle(), [](WindowHandle& h) { gtk_window_unminimize(h.window); });
}

Result<void> focus_window(const Window& window) {
  return request(window.handle(), [](WindowHandle& h) {
    const auto app = h.app.lock();
    if (app && app->activation_token) gtk_window_set_startup_id(h.window, app->activation_token->c_str());
    gtk_window_present(h.window);
  });
}

Result<void> close_window(const Window& window) {
  // Never inside one of the web view's own signal handlers, which may have asked for it.
  return request(window.handle(), [weak = std::weak_ptr<WindowHandle>(window.handle())](WindowHandle&) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
          const auto* weak = static_cast<std::weak_ptr<WindowHandle>*>(data);
          if (const auto handle = weak->lock(); handle && handle->alive) gtk_window_close(handle->window);
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<WindowHandle>(weak),
        [](gpointer data) { delete static_cast<std::weak_ptr<WindowHandle>*>(data); });
  });
}

Result<bool> is_window_focused(const Window& window) {
  return ask<bool>(window.handle(), [](WindowHandle& h) -> Result<bool> {
    return gtk_window_is_active(h.window) && gtk_widget_get_visible(GTK_WIDGET(h.window));
  });
}

Result<void> load_url(const Webview& webview, const Url& url) {
  return request(webview.handle(), [href = url.href()](WindowHandle& h) {
    webkit_web_view_load_uri(h.webview, href.c_str());
  });
}

Result<void> reload_webview(const Webview& webview) {
  return request(webview.handle(), [](WindowHandle& h) { webkit_web_view_reload(h.webview); });
}

Result<Url> get_webview_url(const Webview& webview) {
  return ask<Url>(webview.handle(), [](WindowHandle& h) -> Result<Url> {
    const char* uri = webkit_web_view_get_uri(h.webview);
    if (!uri) return Error{"the web view has no URL"};
    return parse_url(uri);
  });
}

Result<void> run_script(const Webview& webview, std::string script) {
  return request(webview.handle(), [script = std::move(script)](WindowHandle& h) {
    webkit_web_view_evaluate_javascript(h.webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

Result<void> run_script_with_result(const Webview& webview, std::string script,
                                    std::function<void(std::string)> callback) {
  using Callback = std::function<void(std::string)>;
  return request(webview.handle(), [script = std::move(script), callback = std::move(callback)](WindowHandle& h) {
    auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
      std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
      if (!value) {
        g_clear_error(&error);
        return;  // the callback is dropped uncalled
      }
      std::string text;
      if (!jsc_value_is_undefined(value)) {
        if (char* json = jsc_value_to_json(value, 0)) {
          text = json;
          g_free(json);
        }
      }
      g_object_unref(value);
      (*callback)(std::move(text));
    };
    webkit_web_view_evaluate_javascript(h.webview, script.c_str(), -1, nullptr, nullptr, nullptr, done,
                                        new Callback(callback));
  });
}

Result<void> run_with_native_webview(const Webview& webview, std::function<void(NativeWebview)> task) {
  return request(webview.handle(), [task = std::move(task)](WindowHandle& h) {
    task(reinterpret_cast<NativeWebview>(h.webview));
  });
}

WebviewPreferences get_webview_preferences(NativeWebview webview) {
  return WebviewPreferences(webkit_web_view_get_settings(reinterpret_cast<WebKitWebView*>(webview)));
}

void WebviewPreferences::set_javascript_can_open_windows_automatically(bool allowed) {
  webkit_settings_set_javascript_can_open_windows_automatically(static_cast<WebKitSettings*>(settings_), allowed);
}

bool WebviewPreferences::set_inactive_scheduling_policy_none() {
  // The engine's features that slow down or stop a page, its timers, animations,
  // media or loads, because it is hidden or in the background; and the one that
  // keeps a background web process from being suspended.
  static constexpr std::string_view turned_off[] = {
      "HiddenPageDOMTimerThrottling",
      "HiddenPageDOMTimerThrottlingAutoIncreases",
      "HiddenPageCSSAnimationSuspension",
      "PageVisibilityBasedProcessSuppression",
      "ShouldDropNearSuspendedAssertionAfterDelay",
      "ResourceLoadScheduling",
      "InterruptAudioOnPageVisibilityChange",
      "InterruptVideoOnPageVisibilityChange",
      "RequiresPageVisibilityToPlayAudio",
  };
  static constexpr std::string_view turned_on[] = {"ShouldTakeNearSuspendedAssertions"};

  auto* settings = static_cast<WebKitSettings*>(settings_);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  std::size_t set = 0;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    const bool off = std::find(std::begin(turned_off), std::end(turned_off), id) != std::end(turned_off);
    const bool on = std::find(std::begin(turned_on), std::end(turned_on), id) != std::end(turned_on);
    if (!off && !on) continue;
    webkit_settings_set_feature_enabled(settings, feature, on);
    ++set;
  }
  webkit_feature_list_unref(features);
  return set == std::size(turned_off) + std::size(turned_on);
}

}  // namespace weft
