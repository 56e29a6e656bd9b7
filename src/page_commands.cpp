#include "page_commands.h"

#include "navigation_policy.h"
#include "setup.h"
#include "weft/command_args.h"
#include "weft/window.h"

namespace wexo {

namespace {

bool main_window_is_focused(const weft::App& app) {
  const auto main = find_main_view(app);
  if (!main) return false;
  const auto focused = weft::is_window_focused(main->window);
  return focused && focused.value();
}

}  // namespace

bool dispatch_command(weft::CommandCall& call) {
  if (call.name() == "set_badge") {
    set_badge(call);
    return true;
  }
  if (call.name() == "notify") {
    notify(call);
    return true;
  }
  return false;
}

void notify(weft::CommandCall& call) {
  auto title = weft::required_string_argument("notify", call.args(), "title");
  if (!title) return call.reject(title.error().message);
  auto body = weft::required_string_argument("notify", call.args(), "body");
  if (!body) return call.reject(body.error().message);
  auto data = weft::optional_json_argument("notify", call.args(), "data");
  if (!data) return call.reject(data.error().message);

  // The user is looking at the window: the page shows what it needs itself.
  if (main_window_is_focused(call.app())) return call.resolve(nullptr);

  auto& service = weft::plugin_state<weft::NotificationService>(call.app());
  weft::NotificationPayload payload = weft::new_notification(service);
  payload.title = truncate_chars(title.value(), notification_title_limit);
  payload.body = truncate_chars(body.value(), notification_body_limit);
  payload.extra = notification_extra(data.value());
  weft::show_notification(service, std::move(payload));  // its outcome is not the page's business
  call.resolve(nullptr);
}

void set_badge(weft::CommandCall& call) {
  const weft::Window window = call.window();
  if (!weft::is_single_webview_window(window)) return call.reject("current webview is not a WebviewWindow");
  auto count = weft::required_i64_argument("set_badge", call.args(), "count");
  if (!count) return call.reject(count.error().message);
  (void)weft::set_dock_badge(window, badge_number(count.value()));
  call.resolve(nullptr);
}

std::map<std::string, weft::Json> notification_extra(const std::optional<weft::Json>& data) {
  std::map<std::string, weft::Json> extra;
  // Measured after compact writing: blanks in the page's own JSON text do not count.
  if (data && weft::to_json_text(*data).size() <= notification_data_limit) extra.emplace(notification_data_key, *data);
  return extra;
}

std::optional<std::int64_t> badge_number(std::int64_t count) {
  if (count <= 0) return std::nullopt;
  return std::min(count, badge_limit);
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count the first byte of every UTF-8 sequence, not its continuation bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) return std::string(text.substr(0, i)) + "\u2026";
    ++characters;
  }
  return std::string(text);
}

std::string notification_click_script(const weft::Json& data, const std::vector<std::string>& allowed_hosts) {
  // Plain comparisons on the unforgeable location: no method the page could replace.
  std::string own_host = "false";
  for (const std::string& host : allowed_hosts) own_host += " || window.location.hostname === " + weft::to_json_text(host);
  return "if (window.location.protocol === \"https:\" && (" + own_host +
         ")) window.dispatchEvent(new CustomEvent(\"" + notification_click_event +
         "\", { detail: " + weft::to_json_text(data) + " }))";
}

void handle_notification_action(const weft::App& app, const std::vector<std::string>& allowed_hosts,
                                const weft::NotificationAction& action) {
  if (action.action_id != "tap") return;
  const weft::Json* data = nullptr;
  if (action.payload) {
    const auto found = action.payload->extra.find(notification_data_key);
    if (found != action.payload->extra.end()) data = &found->second;
  }
  const auto main = find_main_view(app);
  if (!main) return;
  const auto& [webview, window] = *main;
  bring_forward(window);
  if (!data) return;
  // Checked here so the data never reaches another site's page, and again by
  // the script itself, for a page that changes before the script runs.
  const auto page = weft::get_webview_url(webview);
  if (!page || !is_allowed_https_host(page.value(), allowed_hosts)) return;
  (void)weft::run_script(webview, notification_click_script(*data, allowed_hosts));
}

}  // namespace wexo
