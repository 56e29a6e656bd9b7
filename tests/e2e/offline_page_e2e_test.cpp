// The offline page in the framework's real web view (shown by wexo-page-host):
// its languages, its Retry against live, refusing, silent and failing servers,
// its reload without a server address; and the shell falling back to it when
// its server cannot be reached at launch.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "harness.h"
#include "page_host_client.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* offline_page_url = "weft://localhost/index.html";
constexpr const char* shell_title = "Wexo World";
constexpr const char* button_green = "#58D68D";

struct Texts {
  std::string title, body, retry, checking, still_offline;
};

const Texts english{"Can't connect to Wexo World", "Check your internet connection and try again.", "Retry",
                    "Connecting…", "Still can't connect. Please try again."};
const Texts thai{"ไม่สามารถเชื่อมต่อ Wexo World ได้", "กรุณาตรวจสอบการเชื่อมต่ออินเทอร์เน็ตแล้วลองใหม่อีกครั้ง", "ลองใหม่",
                 "กำลังเชื่อมต่อ…", "ยังเชื่อมต่อไม่ได้ กรุณาลองใหม่อีกครั้ง"};

// What the user sees on the page, read in one go.
constexpr const char* page_view = R"js(({
  lang: document.documentElement.lang,
  title: document.querySelector("h1").textContent,
  body: document.querySelector("[data-i18n=body]").textContent,
  button: document.getElementById("retry").textContent,
  disabled: document.getElementById("retry").disabled,
  status: document.getElementById("status").textContent,
}))js";

constexpr const char* click_retry = "document.getElementById(\"retry\").click()";

std::string server_url_script(const json& value) { return "window.WEXO_SERVER_URL = " + value.dump(); }

json evaluate(PageHost& page, const std::string& expression) {
  const Evaluation result = page.evaluate(expression);
  EXPECT_TRUE(result.ok) << expression << "\n" << result.error << "\n" << page.standard_error();
  return result.value;
}

json view_after_click(PageHost& page) {
  // Read in the same turn as the click: the busy state must be there before any answer can arrive.
  return evaluate(page, std::string("(() => { ") + click_retry + "; return " + page_view + "; })()");
}

// Polls the page until `condition` (an expression) is true.
bool page_reaches(PageHost& page, const std::string& condition, std::chrono::milliseconds limit) {
  return wait_until([&] { return page.evaluate(condition, generous_limit()).value == true; }, limit);
}

std::string status_is(const std::string& text) {
  return "document.getElementById(\"status\").textContent === " + json(text).dump();
}

std::vector<standin::Request> requests_for(const standin::Server& server, const std::string& path) {
  std::vector<standin::Request> found;
  for (const standin::Request& request : server.requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

// A plain web server that serves the offline page itself, without setting any
// page global, and answers its health endpoint with 503.
class PageServer {
 public:
  PageServer() : server_(WEXO_STANDIN_CERT_PATH, WEXO_STANDIN_KEY_PATH) {
    const std::string page = file_content(std::filesystem::path(WEXO_SOURCE_DIR) / "www" / "index.html");
    server_.Get("/offline", [this, page](const httplib::Request&, httplib::Response& response) {
      ++page_requests_;
      response.set_content(page, "text/html; charset=utf-8");
    });
    server_.Get("/api/health", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      health_fetch_modes_.push_back(request.get_header_value("Sec-Fetch-Mode"));
      response.status = 503;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the page server cannot listen");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Until the loop runs, stop() would not end it.
    wait_until([this] { return server_.is_running(); }, generous_limit());
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }

  std::string page_url() const { return "https://localhost:" + std::to_string(port_) + "/offline"; }
  int page_requests() const { return page_requests_; }
  // The Sec-Fetch-Mode header of each health request, in order ("" when absent).
  std::vector<std::string> health_fetch_modes() const {
    std::lock_guard lock(mutex_);
    return health_fetch_modes_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> page_requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> health_fetch_modes_;
};

// --- Language ---------------------------------------------------------------
// The cases of a table share one test (one display and session bus), as each
// start of a web engine in a fresh session is what makes these tests slow.

struct LanguageCase {
  const char* navigator_language;
  const char* root_language;
  const Texts* texts;
};

void expect_page_in_language(const LanguageCase& c) {
  PageHost page({.url = offline_page_url, .language = c.navigator_language});
  ASSERT_TRUE(page.wait_for_loads(1, generous_limit())) << page.standard_error();

  ASSERT_EQ(evaluate(page, "navigator.language"), c.navigator_language) << "the host did not set the language";
  const json view = evaluate(page, page_view);
  EXPECT_EQ(view["lang"], c.root_language);
  EXPECT_EQ(view["title"], c.texts->title);
  EXPECT_EQ(view["body"], c.texts->body);
  EXPECT_EQ(view["button"], c.texts->retry);
  EXPECT_EQ(view["disabled"], false);
  EXPECT_EQ(view["status"], "");
}

TEST(OfflinePageLanguage, ShowsThaiForThaiNavigatorLanguagesAndEnglishForAllOthers) {
  const LanguageCase cases[] = {
      {"en-GB", "en", &english}, {"tr", "en", &english}, {"", "en", &english},
      {"th-TH", "th", &thai},    {"TH", "th", &thai},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(std::string("navigator.language \"") + c.navigator_language + "\"");
    expect_page_in_language(c);
  }
}

// --- Retry under the local asset scheme --------------------------------------

// The page host uses the application's real permission tables; no capability
// covers local pages for the application's commands or the services'.
TEST(OfflinePageCommands, TheOfflinePageCannotCallTheCommands) {
  PageHost page({.url = offline_page_url});
  ASSERT_TRUE(page.wait_for_loads(1, generous_limit())) << page.standard_error();
  for (const std::string command : {"notify", "set_badge", "plugin:notification|notify", "plugin:opener|open_url"}) {
    const Evaluation call = page.evaluate("window.__WEFT__.invoke(" + nlohmann::json(command).dump() +
                                          ", {title: 't', body: 'b', count: 1, url: 'https://example.invalid/'})");
    EXPECT_FALSE(call.ok) << command;
    // The host reports a rejection's value as JSON text.
    EXPECT_EQ(call.error, nlohmann::json("Command " + command + " not allowed by ACL").dump());
  }
}

TEST(OfflinePageRetry, GoesToTheServerOnAnyAnswerAndReplacesItselfInTheHistory) {
  standin::Server server({.health_status = 500});
  PageHost page({.url = offline_page_url, .init_scripts = {server_url_script(server.origin())}});
  ASSERT_TRUE(page.wait_for_loads(1, generous_limit())) << page.standard_error();
  ASSERT_EQ(evaluate(page, "history.length"), 1);

  const json busy = view_after_click(page);
  EXPECT_EQ(busy["disabled"], true);
  EXPECT_EQ(busy["button"], english.checking);

  // A 500 from another origin is opaque to the page: it only says the server is up.
  ASSERT_TRUE(server.wait_for_request("/", generous_limit())) << page.standard_error();
  ASSERT_TRUE(page.wait_for_loads(2, generous_limit()));
  EXPECT_EQ(page.loads().back(), server.origin() + "/");
  const auto health = requests_for(server, "/api/health");
  ASSERT_EQ(health.size(), 1u);
  const auto mode = health.front().headers.find("sec-fetch-mode");
  ASSERT_NE(mode, health.front().headers.end()) << "the engine sends Sec-Fetch-Mode";
  EXPECT_EQ(mode->second, "no-cors");

  // Replaced, not pushed: there is nothing to go back to.
  EXPECT_EQ(evaluate(page, "history.length"), 1);
  evaluate(page, "history.back()");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(evaluate(page, "location.href"), server.origin() + "/");
  EXPECT_EQ(page.loads().size(), 2u) << "went back to " << page.loads().back();
}

TEST(OfflinePageRetry, ShowsTheStillOfflineMessageWhenTheServerRefusesTheConnection) {
  const std::string closed_server = "https://localhost:" + std::to_string(unused_tcp_port());
  PageHost page({.url = offline_page_url, .init_scripts = {server_url_script(closed_server)}});
  ASSERT_TRUE(page.wait_for_loads(1, generous_limit())) << page.standard_error();

  const auto clicked = std::chrono::steady_clock::now();
  const json busy = view_after_click(page);
  EXPECT_EQ(busy["disabled"], true);
  EXPECT_EQ(busy["button"], english.checking);
  EXPECT_EQ(busy["status"], "");

  // A refused connection fails the request at once, not by the 8 s limit.
  ASSERT_TRUE(page_reaches(page, status_is(english.still_offline), generous_limit()))
      << evaluate(page, page_view).dump();
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 8s) << "waited for the limit";
  const json idle = evaluate(page, page_view);
  EXPECT_EQ(idle["disabled"], false);
  EXPECT_EQ(idle["button"], english.retry);
  EXPECT_EQ(page.loads().size(), 1u) << "the page navigated to " << page.loads().back();
}

TEST(OfflinePageRetry, GivesUpOnAServerThatNeverAnswersAfterEightSeconds) {
  standin::Server server({.health_delay = 60s});
  PageHost page({.url = offline_page_url, .init_scripts = {server_url_script(server.origin())}});
  ASSERT_TRUE(page.wait_for_loads(1, generous_limit())) << page.standard_error();

  const auto clicked = std::chrono::steady_clock::now();
  view_after_click(page);
  ASSERT_TRUE(server.wait_for_request("/api/health", generous_limit()));
  // The disabled button takes no second click while the first attempt runs.
  evaluate(page, click_retry);

  std::this_thread::sleep_for(2s);
  const json waiting = evaluate(page, page_view);
  EXPECT_EQ(waiting["disabled"], true) << "gave up before the limit";
  EXPECT_EQ(waiting["status"], "");

  ASSERT_TRUE(page_reaches(page, status_is(english.still_offline), generous_limit()))
      << evaluate(page, page_view).dump();
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, 8s) << "gave up before the limit";
  const json idle = evaluate(page, page_view);
  EXPECT_EQ(idle["disabled"], false);
  EXPECT_EQ(idle["button"], english.retry);
  EXPECT_EQ(requests_for(server, "/api/health").size(), 1u);
  EXPECT_EQ(page.loads().size(), 1u);
}

// --- Retry without a server address --------------------------------------------

struct ReloadCase {
  const char* name;
  bool served_over_https;
  std::optional<json> server_url;  // nothing: the global is not set
};

void expect_retry_to_reload(const ReloadCase& c) {
  const auto web_server = c.served_over_https ? std::make_unique<PageServer>() : nullptr;
  PageHostOptions options{.url = web_server ? web_server->page_url() : offline_page_url};
  if (c.server_url) options.init_scripts.push_back(server_url_script(*c.server_url));
  PageHost page(options);
  ASSERT_TRUE(page.wait_for_loads(1, generous_limit())) << page.standard_error();

  // A reload gives the page a fresh global object: the marker is gone afterwards.
  evaluate(page, "window.beforeRetry = true");
  evaluate(page, click_retry);
  ASSERT_TRUE(page.wait_for_loads(2, generous_limit())) << "Retry did not reload the page";
  EXPECT_EQ(page.loads().back(), options.url);
  EXPECT_EQ(evaluate(page, "typeof window.beforeRetry"), "undefined");
  EXPECT_EQ(evaluate(page, page_view)["button"], english.retry);
  if (web_server) {
    EXPECT_TRUE(web_server->health_fetch_modes().empty()) << "asked its own origin's health endpoint";
    EXPECT_EQ(web_server->page_requests(), 2);
  }
}

TEST(OfflinePageReload, ReloadsThePageWhenTheServerAddressIsMissingNotAStringOrEmpty) {
  const ReloadCase cases[] = {
      {"missing", false, std::nullopt},
      {"a number", false, json(42)},
      {"empty", false, json("")},
      {"empty, page served over https", true, json("")},
  };
  for (const ReloadCase& c : cases) {
    SCOPED_TRACE(std::string("WEXO_SERVER_URL ") + c.name);
    expect_retry_to_reload(c);
  }
}

// --- Served by a web server ------------------------------------------------------

TEST(OfflinePageOnAWebServer, AsksItsOwnOriginAndShowsTheStillOfflineMessageOnAFailingStatus) {
  PageServer web_server;
  PageHost page({.url = web_server.page_url()});
  ASSERT_TRUE(page.wait_for_loads(1, generous_limit())) << page.standard_error();
  ASSERT_EQ(evaluate(page, "typeof window.WEXO_SERVER_URL"), "undefined");

  view_after_click(page);
  ASSERT_TRUE(page_reaches(page, status_is(english.still_offline), generous_limit()))
      << evaluate(page, page_view).dump();
  EXPECT_EQ(web_server.health_fetch_modes(), std::vector<std::string>{"same-origin"});
  const json idle = evaluate(page, page_view);
  EXPECT_EQ(idle["disabled"], false);
  EXPECT_EQ(idle["button"], english.retry);
  EXPECT_EQ(page.loads(), std::vector<std::string>{web_server.page_url()});
}

// --- The shell ---------------------------------------------------------------------

// Launches the shell against a server nobody listens on and screenshots what it shows.
void screenshot_offline_shell(const std::vector<std::string>& environment, const std::filesystem::path& shot) {
  const std::string closed_server = "https://localhost:" + std::to_string(unused_tcp_port());
  ShellProcess shell(flavors_document(closed_server, {"localhost"}), environment);
  Display display;

  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(shell_title).has_value(); }, generous_limit()))
      << shell.standard_error();
  // The offline page, not the engine's error page: the Retry button's green is on screen.
  EXPECT_TRUE(wait_until([&] { return screenshot(shot) && has_colour(shot, button_green); }, generous_limit()))
      << "no offline page on screen: " << shot << "\n"
      << shell.standard_error();
  EXPECT_GT(distinct_colours(shot), 8) << "the screen looks blank: " << shot;
  EXPECT_FALSE(shell.wait_for_exit(0ms)) << "the shell ended: " << shell.standard_error();
}

TEST(OfflinePageInTheShell, ShowsTheOfflinePageInEnglishAndInThaiWhenTheServerIsDown) {
  const std::filesystem::path english_shot = artifacts_folder() / "offline-page-english.png";
  const std::filesystem::path thai_shot = artifacts_folder() / "offline-page-thai.png";

  // The session's C.UTF-8 locale makes the web engine report the language "C".
  screenshot_offline_shell({}, english_shot);
  if (HasFatalFailure()) return;

  // scripts/install-deps makes the locale; the web engine takes its language from it.
  ASSERT_EQ(std::system("locale -a | grep -qix th_TH.utf8"), 0) << "no th_TH.UTF-8 locale: run scripts/install-deps";
  screenshot_offline_shell({"LC_ALL=th_TH.UTF-8"}, thai_shot);
  if (HasFatalFailure()) return;

  // Same page, same layout: only the texts differ.
  EXPECT_GT(differing_pixels(english_shot, thai_shot), 500) << "the Thai page looks like the English one";
}

TEST(OfflinePageInTheShell, RetryGoesToTheStartPageOnceTheServerIsUp) {
  const int port = unused_tcp_port();
  ShellProcess shell(flavors_document("https://localhost:" + std::to_string(port), {"localhost"}));
  Display display;
  std::optional<WindowInfo> window;
  ASSERT_TRUE(wait_until([&] { return (window = display.viewable_window_titled(shell_title)).has_value(); }))
      << shell.standard_error();
  const std::filesystem::path shot = artifacts_folder() / "offline-page-before-retry.png";
  ASSERT_TRUE(wait_until([&] { return screenshot(shot) && has_colour(shot, button_green); }))
      << "no offline page on screen: " << shot;

  standin::Options options;
  options.port = port;
  standin::Server server(options);
  // Tab reaches the page's only control, Retry; space presses it.
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(window->id) + " key Tab space").c_str()), 0);
  EXPECT_TRUE(page_reported(server, "start"))
      << "Retry did not go to the server's start page: " << shell.standard_error();
  EXPECT_EQ(requests_for(server, "/api/health").size(), 1u) << "Retry asks the server first";
}

}  // namespace
