// wexo-page-host: a test tool that shows one page in the framework's real web
// view and lets a test drive it through standard input and output.
//
//   wexo-page-host [--language TAG] [--init SCRIPT]... URL
//
// It opens one visible window (label "main") on URL; each SCRIPT runs in the
// main frame at document start, in the order given. The embedded front-end
// files are served under the local asset scheme as in the shell, and the local
// stand-in server's certificate is trusted for "localhost".
//
// The web engine takes navigator.language from the web context's preferred
// languages when the embedder sets them, and otherwise from the web process's
// locale (LC_ALL / LC_CTYPE / LANG; "C.UTF-8" gives "C", a locale that is not
// installed "en-US"). The framework does not expose the preferred languages, and
// a locale gives neither an empty nor an upper-case tag, so --language TAG makes
// navigator.language (and navigator.languages) answer TAG in the main frame,
// from document start on, before any script of the page runs.
//
// Standard input: one JSON request a line, {"id": n, "script": "<expression>"}.
// The expression is evaluated in the page and, when it gives a promise, awaited;
// the answer is one line {"id": n, "value": <JSON>} or {"id": n, "error": "..."}.
// Standard output also carries {"event": "load", "url": "..."} after every
// finished load of the page. The end of standard input closes the window and
// so ends the program.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "weft/app.h"
#include "weft/file.h"
#include "weft/json.h"
#include "weft/network.h"
#include "weft/thread.h"
#include "weft/window.h"

namespace {

using namespace std::chrono_literals;

// A script that has not settled by then is given up, so a request always gets an answer.
constexpr auto result_limit = 120s;
constexpr auto poll_interval = 10ms;
// One evaluation round trip to the page; longer means the page is gone or hung.
constexpr auto evaluation_limit = 10s;

struct Options {
  std::string url;
  std::optional<std::string> language;
  std::vector<std::string> init_scripts;
};

std::string language_script(const std::string& tag) {
  const std::string language = weft::to_json_text(tag);
  return "(() => {\n"
         "  const languages = Object.freeze([" + language + "]);\n"
         "  Object.defineProperty(Navigator.prototype, \"language\", { get: () => " + language +
         ", configurable: true });\n"
         "  Object.defineProperty(Navigator.prototype, \"languages\", { get: () => languages, configurable: true });\n"
         "})();";
}

// Lines from several threads must never interleave.
void print_line(const weft::Json& message) {
  static std::mutex mutex;
  const std::string line = message.dump(-1, ' ', false, weft::Json::error_handler_t::replace);
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Where a request's outcome waits in the page until the host collects it.
std::string result_slot(long long id) { return "window.__wexoPageHost[" + std::to_string(id) + "]"; }

// Starts the expression and returns at once: its settled value is parked in the
// page, as evaluating a script from outside never awaits a promise.
std::string start_script(long long id, const std::string& expression) {
  const std::string slot = result_slot(id);
  return "(() => {\n"
         "  window.__wexoPageHost = window.__wexoPageHost || {};\n"
         "  " + slot + " = { state: \"pending\" };\n"
         "  (async () => (\n" + expression + "\n  ))().then(\n"
         "    (value) => { " + slot + " = { state: \"done\", value: JSON.parse(JSON.stringify(value) ?? \"null\") }; },\n"
         "    (error) => { " + slot + " = { state: \"failed\", error: String(error) }; })\n"
         "    .catch((error) => { " + slot + " = { state: \"failed\", error: \"unserialisable value: \" + error }; });\n"
         "  return true;\n"
         "})()";
}

// The parked outcome, removed once settled; null when there is none (the script
// did not compile, or the page it ran in has gone).
std::string collect_script(long long id) {
  const std::string slot = result_slot(id);
  return "(() => {\n"
         "  const slot = window.__wexoPageHost && " + slot + ";\n"
         "  if (!slot) return null;\n"
         "  if (slot.state !== \"pending\") delete " + slot + ";\n"
         "  return slot;\n"
         "})()";
}

// One evaluation's value; nothing when the page gave none in time.
std::optional<weft::Json> evaluate(const weft::Webview& webview, const std::string& script) {
  weft::Channel<std::string> answer;
  {
    // Only the callback keeps a sender, so a callback dropped uncalled wakes the receiver at once.
    auto sender = answer.sender();
    const auto requested =
        weft::run_script_with_result(webview, script, [sender](std::string json) { sender.send(std::move(json)); });
    if (!requested) return std::nullopt;
  }
  const auto text = answer.receive_until(weft::monotonic_now() + evaluation_limit);
  if (!text) return std::nullopt;
  weft::Json value = weft::Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return weft::Json();
  return value;
}

weft::Json answer_request(const weft::Webview& webview, long long id, const std::string& expression) {
  if (!weft::run_script(webview, start_script(id, expression))) return {{"id", id}, {"error", "the window is gone"}};
  const auto deadline = weft::monotonic_now() + result_limit;
  while (weft::monotonic_now() < deadline) {
    const auto slot = evaluate(webview, collect_script(id));
    if (!slot || !slot->is_object()) {
      return {{"id", id}, {"error", "no result: the script did not compile, or the page went away"}};
    }
    const std::string state = slot->value("state", "");
    if (state == "done") return {{"id", id}, {"value", slot->contains("value") ? (*slot)["value"] : weft::Json()}};
    if (state == "failed") return {{"id", id}, {"error", slot->value("error", "failed")}};
    weft::sleep_for(poll_interval);
  }
  return {{"id", id}, {"error", "no result within the time limit"}};
}

void handle_request_line(const weft::Webview& webview, const std::string& line) {
  const weft::Json request = weft::Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("id") || !request["id"].is_number_integer() ||
      !request.contains("script") || !request["script"].is_string()) {
    print_line({{"error", "a request is {\"id\": <integer>, \"script\": <string>}"}, {"request", line}});
    return;
  }
  const long long id = request["id"].get<long long>();
  const std::string script = request["script"].get<std::string>();
  // Each request on its own thread, so a long wait in one never holds up the others.
  weft::spawn_detached([webview, id, script] { print_line(answer_request(webview, id, script)); }, "page-request");
}

void read_requests(const weft::Window& window) {
  const weft::Webview webview = weft::webview_of_window(window);
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty()) handle_request_line(webview, line);
  }
  (void)weft::close_window(window);
}

void report_load(const weft::Webview&, weft::PageLoadEvent event, const weft::Url& url) {
  if (event == weft::PageLoadEvent::finished) print_line({{"event", "load"}, {"url", url.href()}});
}

weft::Result<void> open_page(const weft::App& app, const Options& options) {
  auto url = weft::parse_url(options.url);
  if (!url) return weft::Error{"not a URL: " + options.url};
  weft::WindowSettings settings("main", url.value());
  settings.title = "Wexo page host";
  settings.inner_size = weft::Size{1024, 700};
  if (options.language) settings.initialization_scripts.push_back({language_script(*options.language), true});
  for (const std::string& script : options.init_scripts) settings.initialization_scripts.push_back({script, true});
  settings.on_page_load = report_load;
  auto window = weft::create_window(app, std::move(settings));
  if (!window) return window.error();
  weft::spawn_detached([window = window.value()] { read_requests(window); }, "page-requests");
  return weft::success();
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--init" && i + 1 < argc) {
      options.init_scripts.emplace_back(argv[++i]);
    } else if (argument == "--language" && i + 1 < argc) {
      options.language = argv[++i];
    } else if (argument.starts_with("--") || !options.url.empty()) {
      return std::nullopt;
    } else {
      options.url = argument;
    }
  }
  if (options.url.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--language TAG] [--init SCRIPT]... URL\n", argv[0]);
    return 2;
  }

  weft::AppContext context = wexo::context::build_app_context(wexo::context::embedded_assets());
  // Its own identity, so it never hands its window over to a running shell on the same session bus.
  context.settings.bundle_identifier = "example.wexo.PageHost";
  context.package.package_name = "wexo-page-host";

  const weft::Result<std::string> certificate = weft::read_text_file(WEXO_STANDIN_CERT_PATH);
  if (!certificate) {
    std::fprintf(stderr, "wexo-page-host: %s\n", certificate.error().message.c_str());
    return 1;
  }
  weft::allow_tls_certificate_for_host(*certificate, "localhost");
  weft::AppBuilder builder = weft::new_app_builder();
  weft::set_setup_hook(builder, [options = *options](const weft::App& app) { return open_page(app, options); });
  const weft::Error error = weft::build_and_run(std::move(builder), std::move(context));
  std::fprintf(stderr, "wexo-page-host: %s\n", error.message.c_str());
  return 1;
}
