#include "update_check.h"

#include "flavor.h"
#include "setup.h"
#include "weft/json.h"

namespace wexo {

namespace {

// Keeps one update object per page load. `loaded` is the build identifier the
// server reported when the page was loaded (null when that request failed);
// each check() compares it with a fresh one. A missing or falsy identifier on
// either side is an error: only two real identifiers can say "latest".
constexpr const char* page_update_script = R"js((() => {
  if (window.opener || window.top !== window || location.protocol !== "https:") return;
  const buildId = () =>
    fetch("/api/version", { cache: "no-store" }).then((response) => response.json()).then((body) => body.buildId);
  const loaded = buildId().catch(() => null);
  const update = {
    state: "idle",
    loaded,
    check() {
      update.state = "checking";
      Promise.all([loaded, buildId()]).then(
        ([then, now]) => { update.state = !then || !now ? "error" : then === now ? "latest" : "available"; },
        () => { update.state = "error"; });
    },
  };
  window.__wexoUpdate = update;
})();
)js";

// Asks the page for its update state once; nothing when the request cannot be
// posted, no answer comes within the limit, or the answer is not a state.
std::optional<std::string> poll_update_state(const weft::Webview& webview) {
  weft::Channel<std::string> reply;  // one per poll: a late answer can never pass for a later poll's
  if (!weft::run_script_with_result(webview, update_state_script, forward_update_state(reply.sender()))) {
    return std::nullopt;
  }
  const auto answer = reply.receive_until(weft::monotonic_now() + update_answer_limit);
  if (!answer) return std::nullopt;
  return read_update_state(*answer);
}

}  // namespace

void reload_main_webview(const weft::App& app) {
  const auto main = find_main_view(app);
  if (!main) return;
  const auto url = weft::get_webview_url(main->webview);
  if (url && url->scheme() == "https") {
    (void)weft::reload_webview(main->webview);
    return;
  }
  // Not a server page: bring the window back to the server.
  const auto server_url = weft::parse_url(load_flavor().serverUrl);
  if (server_url) (void)weft::load_url(main->webview, server_url.value());
}

std::string update_check_script() { return page_update_script; }

std::optional<std::string> read_update_state(std::string_view answer) {
  const weft::Json value = weft::Json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

UpdateOutcome update_outcome(const std::optional<std::string>& state) {
  if (state == "available") return UpdateOutcome::available;
  if (state == "latest") return UpdateOutcome::latest;
  return UpdateOutcome::failed;
}

weft::MessageDialog update_dialog(UpdateOutcome outcome, const std::string& product_name) {
  weft::MessageDialog dialog;
  switch (outcome) {
    case UpdateOutcome::available:
      dialog.title = "Update available";
      dialog.message = "A new version of " + product_name + " is ready. Reload to update.";
      dialog.buttons = weft::TwoButtons{"Reload", "Later"};
      break;
    case UpdateOutcome::latest:
      dialog.title = "You're up to date";
      dialog.message = "You're on the latest version of " + product_name + ".";
      dialog.buttons = weft::OkButton{};
      break;
    case UpdateOutcome::failed:
      dialog.title = "Couldn't check for updates";
      dialog.message = "Check your internet connection and try again, or reload now.";
      dialog.kind = weft::MessageKind::warning;
      dialog.buttons = weft::TwoButtons{"Reload", "Cancel"};
      break;
  }
  return dialog;
}

std::function<void(std::string)> forward_update_state(weft::Channel<std::string>::Sender sender) {
  // A failed send means the poll has given up on this answer: it is dropped.
  return [sender](std::string answer) { (void)sender.send(std::move(answer)); };
}

void await_update_dialog(const weft::App& app, bool first_button_pressed) {
  if (first_button_pressed) reload_main_webview(app);
}

void report_update_check(const weft::App& app, const weft::Window& main_window) {
  const auto deadline = weft::monotonic_now() + update_check_limit;
  const weft::Webview webview = weft::webview_of_window(main_window);
  std::optional<std::string> state;
  // The deadline is tested only after an answer "checking": at most 32 polls, about 9.25 s.
  do {
    weft::sleep_for(update_poll_interval);
    state = poll_update_state(webview);
  } while (state == "checking" && weft::monotonic_now() < deadline);

  const UpdateOutcome outcome = update_outcome(state);
  weft::MessageDialog dialog = update_dialog(outcome, app.context().package.name);
  if (outcome != UpdateOutcome::latest) {
    dialog.on_answer = [app](bool first_button_pressed) { await_update_dialog(app, first_button_pressed); };
  }
  if (auto parent = weft::native_window_handle(main_window)) dialog.parent = parent.value();
  (void)weft::show_message_dialog(weft::plugin_state<weft::DialogService>(app), std::move(dialog));
}

void report_update_check_thread(weft::App app, weft::Window main_window) { report_update_check(app, main_window); }

}  // namespace wexo
