// What the web engine would show or do on its own, and the real shell never
// lets through: script dialogs, file choosers, printing, HTTP sign-in forms,
// the services' page scripts without the bridge in frames, error pages of
// failed loads, downloads, and permissions other than camera and microphone.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "dbus_doubles.h"
#include "default_handler_recorder.h"
#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
constexpr const char* window_background = "#1A1B1E";
constexpr const char* page_background = "#F5F0E6";  // every stand-in page
constexpr const char* retry_green = "#58D68D";      // the offline page's Retry button
constexpr int menu_bar_height = 30;  // at most
// At most this many pixels may differ where no dialog may appear: a dialog covers
// tens of thousands, a stray pixel of the page's own repaint is not one.
constexpr long stray_pixels = 100;
// How long a page is watched for something that must not happen.
constexpr auto watch = 3s;

// A screenshot once the screen has stopped changing. The test desktop draws
// nothing that changes by itself (tests/e2e/isolated), so two settled shots of
// an unchanged screen are equal.
bool settled_screenshot(const std::filesystem::path& file) {
  const std::filesystem::path previous = file.string() + ".previous.png";
  return wait_until([&] {
    return screenshot(previous) && (std::this_thread::sleep_for(300ms), screenshot(file)) &&
           differing_pixels(previous, file) == 0;
  }, generous_limit());
}

// How many colours the rectangle of the image has.
int distinct_colours_in(const std::filesystem::path& file, int x, int y, int width, int height) {
  const std::filesystem::path crop = file.string() + ".crop.png";
  const std::string command = "convert " + file.string() + " -crop " + std::to_string(width) + "x" +
                              std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage " +
                              crop.string();
  if (std::system(command.c_str()) != 0) return -1;
  return distinct_colours(crop);
}

// Chooses the menu item "reload" over the session bus, as a click on it does.
void choose_reload() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << (error ? error->message : "no session bus");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "example.wexo.desktop", "/example/wexo/desktop", "org.gtk.Actions", "Activate",
      g_variant_new_parsed("('weft-menu', [<'reload'>], @a{sv} {})"), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  EXPECT_TRUE(reply) << (error ? error->message : "");
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
}

// Whether the colour stays on screen for the whole watch.
bool stays_on_screen(const std::string& colour, const std::string& shot_name) {
  const std::filesystem::path shot = artifacts_folder() / shot_name;
  const auto end = std::chrono::steady_clock::now() + watch;
  do {
    if (!screenshot(shot) || !has_colour(shot, colour)) return false;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return true;
}

// A private home folder for the shell, where a download would land.
class HomeFolder {
 public:
  HomeFolder() {
    char pattern[] = "/tmp/wexo-home-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~HomeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  // Files under it whose name contains `part`.
  std::vector<std::string> files_named(const std::string& part) const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

 private:
  std::filesystem::path path_;
};

// The shell on the stand-in (its own host "localhost"), the start page loaded
// and the main window shown, with a notification server and a recording
// default handler on the private session.
class EngineUi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page_reported(server, "start"));
    ASSERT_TRUE(page_reported(server, "frame"));
    ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }));
    window = *display.viewable_window_titled(title);
  }

  json run(const std::string& script, const std::string& page = "start") { return run_in_page(server, page, script); }

  // Nothing reached the default handler so far: a URL handed on now is the first it records.
  void expect_nothing_handed_on() {
    run("location.href = 'mailto:marker@example.com'");
    ASSERT_TRUE(handler.wait_for_uris(1));
    EXPECT_EQ(handler.uris(), std::vector<std::string>{"mailto:marker@example.com"});
  }

  DefaultHandlerRecorder handler;
  NotificationServerDouble notifications;
  HomeFolder home;
  standin::Server server{{}};
  ShellProcess shell{flavors_document(server.origin(), {"localhost"}), {"HOME=" + home.path().string()}};
  Display display;
  WindowInfo window;
};

TEST_F(EngineUi, ScriptDialogsShowNothingInAnyFrameAndAnswerAsWithoutADialogHandler) {
  const std::filesystem::path before = artifacts_folder() / "script-dialogs-before.png";
  const std::filesystem::path after = artifacts_folder() / "script-dialogs-after.png";
  ASSERT_TRUE(settled_screenshot(before));

  // In the page, in its frame and in a blank frame that the page makes itself.
  // The services' script answers alert and confirm; prompt reaches the engine,
  // whose dialog would block the calling page until the user answers it: then
  // no result comes back.
  const std::string dialogs = R"js(
    const answer = async (value) => { try { return await value; } catch (e) { return 'refused'; } };
    const ask = async (target) => ({
      alert: String(target.alert('Hello')),
      confirm: await answer(target.confirm('Sure?')),
      prompt: target.prompt('Your name?', 'Ana'),
    });
    const blank = document.body.appendChild(document.createElement('iframe'));
    blank.style.display = 'none';
    return { own: await ask(window), blank: await ask(blank.contentWindow) };)js";
  for (const char* page : {"start", "frame"}) {
    const json outcome = run(dialogs, page);
    ASSERT_EQ(outcome["ok"], true) << page << ": " << outcome;
    const json expected = {{"alert", "undefined"}, {"confirm", "refused"}, {"prompt", nullptr}};
    EXPECT_EQ(outcome["value"]["own"], expected) << page;
    EXPECT_EQ(outcome["value"]["blank"], expected) << page;
  }

  ASSERT_TRUE(settled_screenshot(after));
  EXPECT_LT(differing_pixels(before, after), stray_pixels) << "the screen changed: " << before << " " << after;
  EXPECT_EQ(display.windows_titled(title).size(), 1u) << "a window opened";
}

TEST_F(EngineUi, LeavingAPageIsNeverQuestioned) {
  // The engine asks before leaving only a page the user has interacted with.
  run("window.addEventListener('beforeunload', (event) => { event.preventDefault(); event.returnValue = 'Stay?'; });"
      "window.addEventListener('click', () => { window.__clicked = true; });");
  ASSERT_TRUE(click_in_window(window.id, 700, 600));
  ASSERT_TRUE(wait_until([&] { return run("return window.__clicked === true")["value"] == true; }));

  send_page_to(server, "start", "'/page/next'");
  EXPECT_TRUE(page_reported(server, "next")) << "the page was kept from leaving";
}

TEST_F(EngineUi, TheServicesScriptsInFramesGiveTheRefusedOutcomeWithoutTheBridge) {
  standin::Server other_site({.public_host = "127.0.0.1"});
  const json links = {server.origin() + "/page/popped", other_site.origin() + "/page/away",
                      "mailto:ana@example.com", "tel:+15551234567"};
  const std::string services = R"js(
    const outcome = { bridge: typeof window.__WEFT__, alert: typeof window.alert('Hello') };
    try { await window.confirm('Sure?'); outcome.confirm = 'resolved'; } catch (e) { outcome.confirm = String(e); }
    try { await Notification.requestPermission(); outcome.request = 'resolved'; } catch (e) { outcome.request = String(e); }
    new Notification('From a frame', { body: 'never shown' });
    outcome.permission = Notification.permission;
    outcome.clicks = LINKS.map((href) => {
      const link = Object.assign(document.createElement('a'), { href, target: '_blank', textContent: href });
      document.body.append(link);
      return link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
    });
    return outcome;)js";
  std::string script = services;
  script.replace(script.find("LINKS"), 5, links.dump());
  const json expected = {{"bridge", "undefined"},
                         {"alert", "undefined"},
                         {"confirm", "Command plugin:dialog|message not allowed by ACL"},
                         {"request", "Command plugin:notification|request_permission not allowed by ACL"},
                         {"permission", "default"},
                         {"clicks", {false, false, false, false}}};  // every click cancelled

  // The start page's own frame, then another site's frame in a page of the server.
  const json same_origin = run(script, "frame");
  EXPECT_EQ(same_origin["value"], expected) << same_origin;
  send_page_to(server, "start", "'/page/framed?frame=' + encodeURIComponent('" + other_site.origin() + "/page/inner')");
  ASSERT_TRUE(page_reported(server, "framed"));
  ASSERT_TRUE(page_reported(other_site, "inner"));
  const json cross_origin = run_in_page(other_site, "inner", script);
  EXPECT_EQ(cross_origin["value"], expected) << cross_origin;

  // Nothing opened: no pop-up, no page, no notification, nothing handed on.
  EXPECT_FALSE(server.wait_for_request("/page/popped", watch)) << "a pop-up loaded the link";
  EXPECT_EQ(display.windows_titled(title).size(), 1u) << "a window opened";
  EXPECT_TRUE(notifications.notifications().empty()) << "a notification was shown";
  run("location.href = 'mailto:marker@example.com'", "framed");
  ASSERT_TRUE(handler.wait_for_uris(1));
  EXPECT_EQ(handler.uris(), std::vector<std::string>{"mailto:marker@example.com"});
}

TEST_F(EngineUi, EveryPermissionButCameraAndMicrophoneIsRefusedAndDeviceNamesFollowThem) {
  standin::Server other_site({.public_host = "127.0.0.1"});
  // Asked on the server's page, where the camera and the microphone are granted.
  const json direct = run(R"js(
    const outcome = {};
    outcome.location = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'), (error) => resolve(error.code === error.PERMISSION_DENIED ? 'denied' : error.message),
        { timeout: 10000 }));
    return outcome;)js");
  EXPECT_EQ(direct["value"], json({{"location", "denied"}})) << direct;

  // Sharing the screen, pointer lock and reading the clipboard need the user's click.
  run(R"js(
    window.__asked = new Promise((resolve) => window.addEventListener('click', async () => {
      const outcome = {};
      try {
        const stream = await navigator.mediaDevices.getDisplayMedia({ video: true });
        stream.getTracks().forEach((track) => track.stop());
        outcome.screen = 'granted';
      } catch (error) { outcome.screen = error.name; }
      outcome.pointer = await new Promise((settle) => {
        document.addEventListener('pointerlockchange', () => settle(document.pointerLockElement ? 'locked' : 'released'));
        document.addEventListener('pointerlockerror', () => settle('refused'));
        try { document.body.requestPointerLock(); } catch (error) { settle('refused'); }
      });
      if (document.pointerLockElement) document.exitPointerLock();
      try { await navigator.clipboard.readText(); outcome.clipboard = 'read'; } catch (error) { outcome.clipboard = error.name; }
      resolve(outcome);
    }, { once: true }));)js");
  ASSERT_TRUE(click_in_window(window.id, 700, 600));
  const json gestured = run("return await window.__asked");
  EXPECT_EQ(gestured["value"], json({{"screen", "NotAllowedError"}, {"pointer", "refused"}, {"clipboard", "NotAllowedError"}}))
      << gestured;

  // Device names follow the camera and microphone: the server's page, which may
  // use them, reads their names once it has; a foreign page never does.
  const std::string names = R"js(
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
      stream.getTracks().forEach((track) => track.stop());
    } catch (error) {}
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.length > 0 && devices.every((device) => device.label !== '');)js";
  EXPECT_EQ(run(names)["value"], true);
  send_page_to(server, "start", json(other_site.origin() + "/page/foreign").dump());
  ASSERT_TRUE(page_reported(other_site, "foreign"));
  EXPECT_EQ(run_in_page(other_site, "foreign", names)["value"], false);
}

TEST_F(EngineUi, DownloadsAreCancelledAndNothingIsSaved) {
  const json answer = run(R"js(
    const save = (href, name) => {
      const link = Object.assign(document.createElement('a'), { href, download: name });
      document.body.append(link);
      link.click();
    };
    save('/api/version?saved', 'wexo-saved-version.json');
    save(URL.createObjectURL(new Blob(['minutes of the call'], { type: 'text/plain' })), 'wexo-saved-notes.txt');
    return location.pathname;)js");
  ASSERT_EQ(answer["value"], "/") << answer;
  ASSERT_TRUE(server.wait_for_request("/api/version", generous_limit()));

  std::this_thread::sleep_for(watch);
  EXPECT_EQ(home.files_named("wexo-saved"), std::vector<std::string>{}) << "a download was saved";
  EXPECT_EQ(run("return location.pathname")["value"], "/") << "the page was left";
}

TEST_F(EngineUi, FileChoosersAndPrintingShowNothingAndAnswerAsCancelled) {
  const std::filesystem::path before = artifacts_folder() / "file-chooser-print-before.png";
  const std::filesystem::path after = artifacts_folder() / "file-chooser-print-after.png";
  ASSERT_TRUE(settled_screenshot(before));

  // Both need the user's click. A file dialog would leave the input without an
  // answer; a print dialog would hold the page inside print().
  run(R"js(
    window.__asked = new Promise((resolve) => window.addEventListener('click', () => {
      const input = document.body.appendChild(Object.assign(document.createElement('input'), { type: 'file' }));
      input.style.position = 'fixed';
      input.style.left = '-1000px';
      const file = new Promise((settle) => {
        input.addEventListener('cancel', () => settle('cancelled'));
        input.addEventListener('change', () => settle('chosen'));
      });
      input.click();
      window.print();
      file.then((outcome) => resolve({ file: outcome, files: input.files.length }));
    }, { once: true }));)js");
  ASSERT_TRUE(click_in_window(window.id, 700, 600));
  const json asked = run("return await window.__asked");
  EXPECT_EQ(asked["value"], json({{"file", "cancelled"}, {"files", 0}})) << asked;

  ASSERT_TRUE(settled_screenshot(after));
  EXPECT_LT(differing_pixels(before, after), stray_pixels) << "the screen changed: " << before << " " << after;
  EXPECT_EQ(display.windows_titled(title).size(), 1u) << "a window opened";
}

TEST_F(EngineUi, AnHttpSignInChallengeShowsTheServersOwnAnswerInsteadOfAForm) {
  send_page_to(server, "start", "'/protected'");
  // The page the server sends to a request without credentials loads and runs.
  ASSERT_TRUE(page_reported(server, "protected")) << "the challenge held the page";
  EXPECT_EQ(run("return document.readyState", "protected")["value"], "complete");

  // What the user sees is that page, below its text, where a sign-in form would sit over it.
  const std::filesystem::path shot = artifacts_folder() / "http-sign-in.png";
  ASSERT_TRUE(settled_screenshot(shot));
  EXPECT_EQ(colour_at(shot, window.width / 2, window.height / 2), page_background) << shot;
  EXPECT_EQ(distinct_colours_in(shot, 0, window.height / 3, window.width, window.height / 3), 1) << shot;
}

// A TCP server that accepts every connection and hangs up at once: the
// shell's probe reaches it, every load from it fails.
class HangingUpServer {
 public:
  HangingUpServer() : port_(unused_tcp_port()) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on port " + std::to_string(port_));
    }
    thread_ = std::thread([this] {
      while (!stopping_) {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection >= 0) {
          ++connections_;
          close(connection);
        }
      }
    });
  }
  ~HangingUpServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  int port_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(EngineUiLoadFailure, AFailedFirstLoadShowsNoErrorPageAndTheWindowAppearsLaterWithoutFocus) {
  HangingUpServer hanging_up;
  // The stand-in's certificate is trusted for "localhost" and 127.0.0.1 only.
  standin::Server untrusted({.host = "127.0.0.2", .public_host = "127.0.0.2"});
  const struct {
    const char* name;
    std::string server_url;
  } cases[] = {{"connection-closed", hanging_up.origin() + "/"}, {"untrusted-certificate", untrusted.origin() + "/"}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto launched = std::chrono::steady_clock::now();
    ShellProcess shell(flavors_document(c.server_url, {"localhost"}));
    Display display;
    ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }))
       ;
    // Only the delayed show, 3 s after setup, may show it: never before.
    EXPECT_GE(std::chrono::steady_clock::now() - launched, 3s) << "a failed load counted as a finished one";
    const WindowInfo window = *display.viewable_window_titled(title);

    const std::filesystem::path shot = artifacts_folder() / (std::string("failed-first-load-") + c.name + ".png");
    ASSERT_TRUE(settled_screenshot(shot));
    EXPECT_NE(display.input_focus(), window.id) << "the window took the focus";
    // The web view's area, below the menu bar, is its background colour alone: no error page.
    EXPECT_EQ(colour_at(shot, window.width / 2, window.height / 2), window_background) << shot;
    EXPECT_EQ(distinct_colours_in(shot, 0, menu_bar_height, window.width, window.height - menu_bar_height), 1) << shot;
  }
  EXPECT_GT(hanging_up.connections(), 0);
  EXPECT_TRUE(untrusted.requests().empty()) << "a page was fetched over an untrusted connection";
}

// Launches the shell on a server it cannot reach, waits for the offline page and chooses Reload.
void reload_on_the_offline_page(const std::string& server_url, const std::string& name) {
  ShellProcess shell(flavors_document(server_url, {"localhost"}));
  const std::filesystem::path shot = artifacts_folder() / ("failed-reload-offline-" + name + ".png");
  ASSERT_TRUE(wait_until([&] { return screenshot(shot) && has_colour(shot, retry_green); }))
      << "no offline page: " << shell.standard_error();
  choose_reload();
  EXPECT_TRUE(stays_on_screen(retry_green, "failed-reload-offline-after-" + name + ".png"))
      << "the offline page was replaced";
}

TEST(EngineUiLoadFailure, AReloadRefusedByTheServerLeavesTheOfflinePageWhereItWas) {
  reload_on_the_offline_page("https://localhost:" + std::to_string(unused_tcp_port()) + "/", "refused");
}

TEST(EngineUiLoadFailure, AReloadOfAHostNameThatDoesNotResolveLeavesTheOfflinePageWhereItWas) {
  reload_on_the_offline_page("https://wexo-nowhere.invalid/", "name-not-found");
}

TEST(EngineUiLoadFailure, AReloadWhileTheServerIsDownLeavesItsPageWhereItWas) {
  auto server = std::make_unique<standin::Server>(standin::Options{});
  ShellProcess shell(flavors_document(server->origin(), {"localhost"}));
  Display display;
  ASSERT_TRUE(page_reported(*server, "start"));
  const std::filesystem::path shot = artifacts_folder() / "failed-reload-page.png";
  ASSERT_TRUE(wait_until([&] { return screenshot(shot) && has_colour(shot, page_background); }));

  server.reset();  // the server goes down
  choose_reload();
  EXPECT_TRUE(stays_on_screen(page_background, "failed-reload-page-after.png")) << "the page was replaced";
}

}  // namespace
