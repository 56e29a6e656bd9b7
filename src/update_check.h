// Updating the shell means loading the server's newer build: the reload of the
// main web view, and the update check. The check has a page half (an update
// object in every server page that compares the server's build identifier at
// page load with the current one) and a native half that watches the object's
// state and reports the outcome in a dialog.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "weft/app.h"
#include "weft/services.h"
#include "weft/thread.h"
#include "weft/window.h"

namespace wexo {

inline constexpr std::chrono::milliseconds update_poll_interval{250};
inline constexpr std::chrono::seconds update_answer_limit{1};
inline constexpr std::chrono::seconds update_check_limit{8};

// What the page is asked for at each poll: its update object's state, or null without one.
inline constexpr const char* update_state_script = "window.__wexoUpdate?.state ?? null";

enum class UpdateOutcome { available, latest, failed };

// Reloads the main web view when it shows an https page; otherwise (the offline
// page, "about:blank", no URL) loads the flavor's server URL in it. Any thread.
void reload_main_webview(const weft::App& app);

// The page script that keeps `window.__wexoUpdate` ({state, loaded, check}) in
// every top-level https page of the main window that no other page opened.
std::string update_check_script();

// The page's answer to `update_state_script` read as the update state: a JSON
// text gives that text; null, an empty answer or anything else gives nothing.
std::optional<std::string> read_update_state(std::string_view answer);

UpdateOutcome update_outcome(const std::optional<std::string>& state);

// The outcome's dialog: title, message, kind and buttons, without parent or callback.
weft::MessageDialog update_dialog(UpdateOutcome outcome, const std::string& product_name);

// One poll's callback: sends the page's answer on the poll's own reply channel.
std::function<void(std::string)> forward_update_state(weft::Channel<std::string>::Sender sender);

// The Available and Failed dialogs' callback: the first button is "Reload".
void await_update_dialog(const weft::App& app, bool first_button_pressed);

// Polls the main page's update state until the check has settled (or failed, or
// 8 s have passed), then hands the outcome's dialog to the dialog service.
// Blocks: never call it on the main thread.
void report_update_check(const weft::App& app, const weft::Window& main_window);
void report_update_check_thread(weft::App app, weft::Window main_window);

}  // namespace wexo
