// Windows created as the answer to a page's window-open request.
//
// The engine gives the new web view the requesting view's page configuration:
// the requester's user scripts and script message handlers run in it, and the
// new view's own are never used. So the new window's initialization scripts
// are run in its main frame as each of its pages commits, a moment after the
// document starts (before the page has finished loading). When its page
// closes itself, the window closes.
//
// The engine writes the request's features (size, position) into the new web
// view's window properties synchronously, right after the answer; later it
// writes sizes of its own there (the opener's, when the page gave none). Only
// the first write is the page's, so the properties are read until the main
// loop next runs, at a priority above the engine's own messages. The window
// appears when the engine says that its page is ready to be shown.
//
// The window belongs to the page that opened it: it closes when its opener
// commits another document or its opener's window goes away. Those handlers
// hang on the opener, tied to the new window's life, so closed windows leave
// none behind.
#include "app_state.h"

namespace weft::detail {

namespace {

constexpr const char* popup_key = "weft-popup";

struct PendingPopup {
  std::weak_ptr<WindowHandle> handle;
  WebKitWindowProperties* properties = nullptr;  // owned by the web view
  gulong geometry_handler = 0;
  std::optional<GdkRectangle> requested;  // the features' geometry, when the page gave any
};

void on_geometry(WebKitWindowProperties* properties, GParamSpec*, gpointer data) {
  auto* popup = static_cast<PendingPopup*>(data);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  popup->requested = geometry;
}

// Ends the window in which the engine's writes are the page's features.
gboolean stop_reading_features(gpointer data) {
  const auto* weak = static_cast<std::weak_ptr<WindowHandle>*>(data);
  const auto handle = weak->lock();
  if (handle && handle->alive) {
    auto* popup = static_cast<PendingPopup*>(g_object_get_data(G_OBJECT(handle->webview), popup_key));
    if (popup && popup->geometry_handler) {
      g_signal_handler_disconnect(popup->properties, popup->geometry_handler);
      popup->geometry_handler = 0;
    }
  }
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const auto* popup = static_cast<PendingPopup*>(data);
  const auto handle = popup->handle.lock();
  if (!handle || !handle->alive) return;
  for (const InitializationScript& script : handle->settings.initialization_scripts) {
    webkit_web_view_evaluate_javascript(webview, script.source.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
}

// The page closed its own window (window.close() in a window that script opened).
void on_close(WebKitWebView*, gpointer data) {
  const auto* popup = static_cast<PendingPopup*>(data);
  if (const auto handle = popup->handle.lock()) (void)close_window(Window(handle));
}

void on_ready_to_show(WebKitWebView*, gpointer data) {
  const auto* popup = static_cast<PendingPopup*>(data);
  const auto handle = popup->handle.lock();
  if (!handle || !handle->alive) return;
  const WindowSettings& settings = handle->settings;
  // Only a size the page gave in full counts: width alone leaves the default size.
  if (!settings.inner_size && popup->requested && popup->requested->width > 0 && popup->requested->height > 0) {
    gtk_window_set_default_size(handle->window, popup->requested->width, popup->requested->height);
  }
  // GTK 4 leaves window placement to the window manager: a requested position is not applied.
  if (settings.visible) gtk_window_present(handle->window);
}

void close_opened_window(GtkWindow* opened) {
  const auto* held = static_cast<std::shared_ptr<WindowHandle>*>(g_object_get_data(G_OBJECT(opened), window_handle_key));
  if (held && *held) (void)close_window(Window(*held));
}

void on_opener_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer opened) {
  if (event == WEBKIT_LOAD_COMMITTED) close_opened_window(GTK_WINDOW(opened));
}

void on_opener_destroyed(GtkWidget*, gpointer opened) { close_opened_window(GTK_WINDOW(opened)); }

void close_with_opener(const std::shared_ptr<WindowHandle>& handle) {
  const auto app = handle->app.lock();
  if (!app) return;
  auto* requester = reinterpret_cast<WebKitWebView*>(handle->settings.webview_config);
  for (const auto& [label, opener] : app->windows) {
    if (!opener->alive || opener->webview != requester) continue;
    g_signal_connect_object(opener->webview, "load-changed", G_CALLBACK(on_opener_load_changed), handle->window,
                            GConnectFlags{});
    g_signal_connect_object(opener->window, "destroy", G_CALLBACK(on_opener_destroyed), handle->window,
                            GConnectFlags{});
  }
}

}  // namespace

void set_up_window_open_answer(const std::shared_ptr<WindowHandle>& handle) {
  auto* popup = new PendingPopup{handle, webkit_web_view_get_window_properties(handle->webview), 0, std::nullopt};
  g_object_set_data_full(G_OBJECT(handle->webview), popup_key, popup,
                         [](gpointer data) { delete static_cast<PendingPopup*>(data); });
  popup->geometry_handler = g_signal_connect(popup->properties, "notify::geometry", G_CALLBACK(on_geometry), popup);
  g_idle_add_full(G_PRIORITY_HIGH, stop_reading_features, new std::weak_ptr<WindowHandle>(handle),
                  [](gpointer data) { delete static_cast<std::weak_ptr<WindowHandle>*>(data); });
  g_signal_connect(handle->webview, "ready-to-show", G_CALLBACK(on_ready_to_show), popup);
  g_signal_connect(handle->webview, "load-changed", G_CALLBACK(on_load_changed), popup);
  g_signal_connect(handle->webview, "close", G_CALLBACK(on_close), popup);
  close_with_opener(handle);
}

}  // namespace weft::detail
