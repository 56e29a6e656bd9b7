// How much the command bridge costs: the page-to-native round trip of
// `set_badge` (bridge relay, permission check, argument reading, the launcher
// badge signal) against a bare WebKit script message answered at once, both
// timed by the same page in the same run; and the permission check alone.
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>

#include "context/app_context.h"
#include "page_capability.h"
#include "page_commands.h"
#include "weft/app.h"
#include "weft/services.h"
#include "weft/thread.h"
#include "weft/window.h"

namespace wexo::bench {
weft::AssetTable bench_assets();
}

namespace {

using namespace std::chrono_literals;

void answer_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
}

// The permission check alone, on the real tables, for an allowed and a refused call.
double check_nanoseconds() {
  // Builds the shell's full context from its embedded assets only to take the manifests, grants,
  // denied commands and scopes from it; this happens before the timer starts, so it is not
  // counted.
  const weft::AppContext context = wexo::context::build_app_context(wexo::context::embedded_assets());
  weft::AccessControl access(context.manifests, context.command_grants, context.denied_commands, context.scopes,
                             context.has_app_manifest);
  (void)access.grant_capability(
      wexo::page_ipc_capability({"https://app.wexo.example", {"app.wexo.example"}, "viduroded"}));
  // The two call origins differ only in their URL, so whatever the check decides here depends on
  // the origin alone.
  const weft::CallOrigin allowed{false, weft::parse_url("https://app.wexo.example/room/7").value(), "main", "main"};
  const weft::CallOrigin refused{false, weft::parse_url("https://other.example/").value(), "main", "main"};
  constexpr int calls = 200000;
  int granted = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    // Each round adds 1 for the allowed call and 0 for the refused one, so tables that behave as
    // expected leave granted equal to calls, which is 200000.
    granted += access.check("set_badge", allowed).ok();
    granted += access.check("notify", refused).ok();
  }
  const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // A wrong count is only reported on stderr, and the timing is still returned.
  if (granted != calls) std::fprintf(stderr, "unexpected check answers: %d\n", granted);
  // This is the mean over both kinds of call: elapsed divided by 400000 checks. For example, 40 ms
  // in total gives 100 ns per check.
  return elapsed / (2.0 * calls);
}

// This runs as the setup hook. It grants the bench page set_badge, opens the benchmark window,
// adds the bare message handler to its web view, and starts a thread that prints the page's
// results and then closes the window.
weft::Result<void> setup(const weft::App& app) {
  // Local bench page in the main window: let it call set_badge.
  weft::CapabilityGrant bench;
  bench.identifier = "bench";
  bench.local = true;
  bench.windows = {"main"};
  bench.permissions = {"allow-set-badge"};
  weft::grant_capability(app, bench);
  weft::WindowSettings settings("main", weft::parse_url("weft://localhost/bench.html").value());
  settings.title = "Page command benchmark";
  auto window = weft::create_window(app, std::move(settings));
  // If the window cannot be created, that error becomes setup's result.
  if (!window) return window.error();
  const weft::Webview webview = weft::webview_of_window(window.value());
  (void)weft::run_with_native_webview(webview, [](weft::NativeWebview native) {
    WebKitUserContentManager* manager =
        webkit_web_view_get_user_content_manager(reinterpret_cast<WebKitWebView*>(native));
    // Connecting the detailed "::bare" signal ties answer_bare_message only to messages posted
    // under the name "bare", which is registered on the next line.
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(answer_bare_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  });

  // Polling on a detached thread lets setup return and the main loop keep running the page. The
  // thread stops after the first result it can read.
  weft::spawn_detached([webview, window = window.value()] {
    for (;;) {
      weft::sleep_for(500ms);
      // The script's answer arrives through a callback. The channel turns that callback into a
      // blocking receive with a 10 s limit.
      weft::Channel<std::string> results;
      auto sender = results.sender();
      (void)weft::run_script_with_result(webview, "window.__results ?? null",
                                         [sender](std::string json) { sender.send(std::move(json)); });
      const auto text = results.receive_until(weft::monotonic_now() + 10s);
      // No answer, an empty answer, or "null" (window.__results is not set yet) means the page is
      // still measuring, so the thread sleeps and asks again.
      if (!text || *text == "null" || text->empty()) continue;
      const auto parsed = weft::Json::parse(*text, nullptr, false);
      if (parsed.contains("error")) {
        std::printf("benchmark page failed: %s\n", parsed["error"].dump().c_str());
      } else {
        // The page reports milliseconds, and times 1000 gives microseconds. For example, a p50 of
        // 0.085 ms prints as 85.0 us.
        const double bare = parsed["bareP50Ms"].get<double>() * 1000;
        const double badge = parsed["badgeP50Ms"].get<double>() * 1000;
        // The check timing runs only after the page has finished its measurements, so its loop
        // never competes with them.
        const double check = check_nanoseconds();
        // The one-at-a-time rate is 1000 divided by the mean in ms, so a mean of 0.1 ms gives
        // 10000 calls/s. The in-flight rate is printed just as the page reported it.
        std::printf("bare WebKit script-message reply (baseline): p50 %6.1f us, %5.0f calls/s one at a time, %6.0f calls/s in flight\n",
                    bare, 1000 / parsed["bareMeanMs"].get<double>(), parsed["bareRate"].get<double>());
        std::printf("set_badge round trip through the bridge:     p50 %6.1f us, %5.0f calls/s one at a time, %6.0f calls/s in flight\n",
                    badge, 1000 / parsed["badgeMeanMs"].get<double>(), parsed["badgeRate"].get<double>());
        // Ratios above 1.00x for p50 mean the bridge is slower than the bare reply. Below 1.00x
        // for calls in flight means the bridge completes fewer calls per second.
        std::printf("set_badge / baseline:                        p50 %.2fx, calls/s in flight %.2fx\n", badge / bare,
                    parsed["badgeRate"].get<double>() / parsed["bareRate"].get<double>());
        std::printf("permission check alone:                      %7.1f ns per call\n", check);
      }
      std::fflush(stdout);
      (void)weft::close_window(window);
      return;
    }
  });
  return weft::success();
}

}  // namespace

// Whatever build_and_run returns is treated as an error: its message is printed and the exit code
// is 1.
int main() {
  weft::AppBuilder builder = weft::new_app_builder();
  // dispatch_command answers the page's bridged commands, including the set_badge calls being
  // timed.
  weft::set_command_handler(builder, wexo::dispatch_command);
  weft::set_setup_hook(builder, setup);
  // The context comes from the benchmark's assets, so the window's bench.html is looked up among
  // them.
  weft::AppContext context = wexo::context::build_app_context(wexo::bench::bench_assets());
  const weft::Error error = weft::build_and_run(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}
