// The setup hook: puts the main window and everything that reacts later in place.
#pragma once

#include <optional>

#include "weft/app.h"
#include "weft/window.h"

namespace wexo {

inline constexpr const char* main_label = "main";

struct MainView {
  weft::Webview webview;
  weft::Window window;
};

// The main web view and its window, when the window holds no web view of another label.
std::optional<MainView> find_main_view(const weft::App& app);

weft::Result<void> setup_app(const weft::App& app);

// Restores the window when minimised, shows it and gives it the focus; each failure is ignored.
void bring_forward(const weft::Window& window);
// A later launch without deep links brings the main window forward, as a
// launcher does for a program that already runs.
void handle_reopen(const weft::App& app);

// The main web view's page-load handler: every finished load shows and focuses the window.
void show_when_loaded(const weft::Webview& webview, weft::PageLoadEvent event, const weft::Url& url);

// Applies the shell's web-view preferences on the main thread; a failure to ask is ignored.
void tune_webview(const weft::Window& window);
void apply_webview_preferences(weft::NativeWebview webview);

// Shows the main window 3 s after setup, whether or not its page has loaded.
void show_main_window_later(const weft::Window& main_window);
void show_main_window_later_thread(weft::Window main_window);

}  // namespace wexo
