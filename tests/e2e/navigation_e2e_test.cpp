// What the real shell's windows load and open: pages in place, other schemes
// handed to the system's default handler, sign-in pop-ups from window.open and
// their closing, and who may use the camera and the microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "default_handler_recorder.h"
#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";

bool requested(const standin::Server& server, const std::string& path) {
  for (const standin::Request& request : server.requests()) {
    if (request.path == path) return true;
  }
  return false;
}

// The shell on the stand-in (its own host "localhost"), start page loaded and
// main window shown, with the recording default handler in place.
class Navigation : public testing::Test {
 protected:
  void SetUp() override {
    WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(server, shell, display, window, /*focused=*/false));
    main_window = window.id;
  }

  // Runs `script` as an async function body in the page named `page`; its outcome.
  json run(const std::string& script, const std::string& page = "start") { return run_in_page(server, page, script); }

  // Asks the start page to window.open `url` (with `features`); whether it got a window.
  json open_window(const std::string& url, const std::string& features = "") {
    return run("return window.open(" + json(url).dump() + ", '', " + json(features).dump() + ") !== null")["value"];
  }

  // The shell's viewable windows other than the main window.
  std::vector<WindowInfo> popups() {
    std::vector<WindowInfo> found;
    for (const WindowInfo& window : display.windows_titled(title)) {
      if (window.id != main_window && window.viewable) found.push_back(window);
    }
    return found;
  }
  bool wait_for_popups(std::size_t count) {
    return wait_until([&] { return popups().size() == count; }, generous_limit());
  }

  // Nothing reached the handler so far: a URL handed on after the fact is the first it records.
  void expect_nothing_handed_on() {
    run("location.href = 'mailto:marker@example.com'");
    ASSERT_TRUE(handler.wait_for_uris(1));
    EXPECT_EQ(handler.uris(), std::vector<std::string>{"mailto:marker@example.com"});
  }

  DefaultHandlerRecorder handler;
  standin::Server server{{}};
  ShellProcess shell{flavors_document(server.origin(), {"localhost"})};
  Display display;
  unsigned long main_window = 0;
};

TEST_F(Navigation, SecurePagesLoadInPlaceAndOtherSchemesGoToTheDefaultHandler) {
  standin::Server other_site({.public_host = "127.0.0.1"});
  standin::Server plain_http({.plain_http = true});

  // Same-window links: nothing loads, each URL reaches its handler, the page stays.
  const std::vector<std::string> links = {"mailto:ana@example.com?subject=Call", "tel:+15551234567",
                                          "wexo-test:room/7"};
  for (const std::string& link : links) {
    run("const a = Object.assign(document.createElement('a'), { href: " + json(link).dump() +
        " }); document.body.append(a); a.click();");
  }
  ASSERT_TRUE(handler.wait_for_uris(links.size()));
  EXPECT_EQ(handler.uris(), links);
  EXPECT_EQ(run("return location.pathname")["value"], "/");

  // Plain http is handed on, never loaded. Page activity may hand on only a few
  // links a second: let the three above leave that second behind.
  std::this_thread::sleep_for(1100ms);
  const std::string plain_page = plain_http.origin() + "/page/plain";
  run("location.href = " + json(plain_page).dump());
  ASSERT_TRUE(handler.wait_for_uris(links.size() + 1));
  EXPECT_EQ(handler.uris().back(), plain_page);
  EXPECT_TRUE(plain_http.requests().empty()) << "the plain-http page was fetched";
  EXPECT_EQ(run("return location.pathname")["value"], "/");

  // Another site's secure page loads in place.
  send_page_to(server, "start", json(other_site.origin() + "/page/foreign").dump());
  EXPECT_TRUE(page_reported(other_site, "foreign"));
  EXPECT_EQ(run_in_page(other_site, "foreign", "return window.top === window")["value"], true);
  EXPECT_EQ(handler.uris().size(), links.size() + 1);
  EXPECT_TRUE(popups().empty());
}

TEST_F(Navigation, TheCloseSentinelIsRefusedInTheMainWindowAndOpensNothing) {
  for (const char* sentinel : {"https://wexo-close.invalid/", "http://wexo-close.invalid/"}) {
    run(std::string("location.href = '") + sentinel + "'");
  }
  EXPECT_EQ(run("return location.pathname")["value"], "/") << "the main window left its page";
  expect_nothing_handed_on();
  EXPECT_TRUE(display.viewable_window_titled(title)) << "the main window closed";
  EXPECT_TRUE(popups().empty());
}

TEST_F(Navigation, WindowOpenMakesPopUpsOfOwnPagesAndHandsTheRestToTheBrowser) {
  standin::Server other_site({.public_host = "127.0.0.1"});
  const struct {
    std::string url;     // as the page passes it to window.open
    std::string opened;  // what the handler gets, or the path the pop-up requests
    bool popup;
  } cases[] = {
      {"/page/popup-a", "/page/popup-a", true},
      {"/login/desktop?from=app", server.origin() + "/login/desktop?from=app", false},
      {"/login/desktop#top", server.origin() + "/login/desktop#top", false},
      {"/login/desktop/", "/login/desktop/", true},
      {other_site.origin() + "/page/x", other_site.origin() + "/page/x", false},
      {"http://localhost:9/page/x", "http://localhost:9/page/x", false},
      {"mailto:ana@example.com", "mailto:ana@example.com", false},
  };
  std::size_t popup_count = 0;
  std::vector<std::string> handed_on;
  for (const auto& c : cases) {
    // One hand-off a second keeps within what page activity may hand on.
    if (!c.popup) std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(open_window(c.url), c.popup) << c.url;
    if (c.popup) {
      ++popup_count;
      EXPECT_TRUE(server.wait_for_request(c.opened, generous_limit())) << c.url << ": the pop-up did not load its page";
    } else {
      handed_on.push_back(c.opened);
      EXPECT_TRUE(handler.wait_for_uris(handed_on.size())) << c.url;
    }
    EXPECT_TRUE(wait_for_popups(popup_count)) << c.url << ": " << popups().size() << " pop-ups";
  }
  // Both pop-ups stay open side by side: each got a label of its own, as a
  // window cannot be created under a label that is in use.
  EXPECT_EQ(handler.uris(), handed_on);
  EXPECT_FALSE(requested(server, "/login/desktop")) << "the desktop sign-in start page loaded in the shell";
  EXPECT_TRUE(other_site.requests().empty());

  // The pop-up's page knows its opener, and cannot call the shell's commands.
  EXPECT_EQ(run("return window.opener.location.pathname", "popup-a")["value"], "/");
  EXPECT_EQ(run("return await window.__WEFT__.invoke('notify', {title: 't', body: 'b'})", "popup-a")["error"],
            "Command notify not allowed by ACL");
  for (const WindowInfo& popup : popups()) EXPECT_EQ(popup.title, title);

  // A pop-up showing the main window's very URL shares its scripts and message
  // handler, yet its calls are its own: refused, while the main window's are served.
  const json calls = run(R"js(
    const popup = window.open('/');
    while (!(popup.location.pathname === '/' && popup.document.readyState === 'complete' && popup.__WEFT__)) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const outcome = {};
    const call = async (target) => {
      try { await target.__WEFT__.invoke('set_badge', { count: 1 }); return 'served'; } catch (e) { return String(e); }
    };
    outcome.popup = await call(popup);
    outcome.main = await call(window);
    return outcome;)js");
  EXPECT_EQ(calls["value"]["popup"], "Command set_badge not allowed by ACL") << calls;
  EXPECT_EQ(calls["value"]["main"], "served") << calls;
}

TEST_F(Navigation, APopUpTakesTheRequestedInnerSizeOnlyWhenBothAreGiven) {
  const struct {
    const char* page;
    const char* features;
    int width, height;
  } cases[] = {
      {"/page/sized", "width=500,height=600", 500, 600},
      {"/page/wide", "width=500", 800, 600},  // a width alone is not a size: the default
      {"/page/plain", "", 800, 600},
  };
  for (const auto& c : cases) {
    std::vector<unsigned long> before;
    for (const WindowInfo& popup : popups()) before.push_back(popup.id);
    ASSERT_EQ(open_window(c.page, c.features), true) << c.features;
    ASSERT_TRUE(wait_for_popups(before.size() + 1)) << c.features;
    for (const WindowInfo& popup : popups()) {
      if (std::find(before.begin(), before.end(), popup.id) != before.end()) continue;
      EXPECT_EQ(popup.width, c.width) << c.features;
      EXPECT_EQ(popup.height, c.height) << c.features;
    }
  }
}

TEST_F(Navigation, APopUpClosesWhenItsPageClosesIt) {
  // With an opener the pop-up's close goes to the sentinel, which closes the
  // window; without one ("noopener") the page's own close closes it.
  const struct {
    const char* page;
    const char* features;
    bool opener;
  } cases[] = {{"closer", "", true}, {"lonely", "noopener", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(open_window(std::string("/page/") + c.page, c.features), c.opener) << c.page;
    ASSERT_TRUE(wait_for_popups(1)) << c.page;
    // The override is installed as the page commits, a moment after its document
    // starts: the page's own first scripts may still see the native close.
    json page;
    wait_until([&] {
      page = run("return [window.opener !== null, window.close.toString().includes('[native code]')]", c.page);
      return page["value"] == json::array({c.opener, false});
    }, generous_limit());
    EXPECT_EQ(page["value"], json::array({c.opener, false})) << c.page << ": the close override is missing";

    server.run_script("window.close()", c.page);  // a closing page does not report back
    EXPECT_TRUE(wait_for_popups(0)) << c.page << ": the pop-up stayed open";
    EXPECT_TRUE(display.viewable_window_titled(title)) << "closing the pop-up touched the main window";
  }
  EXPECT_EQ(run("return window.close.toString().includes('[native code]')")["value"], true)
      << "the main window's page got the pop-ups' close override";
  expect_nothing_handed_on();
}

TEST_F(Navigation, APopUpFollowsTheNavigationPolicyAndOpensNoWindowsItself) {
  standin::Server other_site({.public_host = "127.0.0.1"});
  ASSERT_EQ(open_window("/page/hop"), true);
  ASSERT_TRUE(wait_for_popups(1));

  EXPECT_EQ(run("return window.open('/page/nested') === null", "hop")["value"], true);
  EXPECT_EQ(run("return window.open('mailto:x@example.com') === null", "hop")["value"], true);

  send_page_to(server, "hop", json(other_site.origin() + "/page/elsewhere").dump());
  EXPECT_TRUE(page_reported(other_site, "elsewhere"));
  run_in_page(other_site, "elsewhere", "location.href = 'wexo-test:back'");
  ASSERT_TRUE(handler.wait_for_uris(1));
  EXPECT_EQ(handler.uris(), std::vector<std::string>{"wexo-test:back"}) << "a pop-up's window.open reached the handler";
  EXPECT_EQ(run_in_page(other_site, "elsewhere", "return location.pathname")["value"], "/page/elsewhere");
  EXPECT_EQ(popups().size(), 1u);
  EXPECT_FALSE(requested(server, "/page/nested"));
}

TEST_F(Navigation, APopUpsPagesGetNoneOfTheMainWindowsGlobals) {
  ASSERT_EQ(open_window("/page/globals"), true);
  json report;
  ASSERT_TRUE(server.wait_for_report(
      [&](const json& r) { return r.value("page", "") == "globals" && (report = r, true); }, 15s));
  EXPECT_EQ(report["desktopScheme"], nullptr);
  EXPECT_EQ(report["serverUrl"], nullptr);
  EXPECT_EQ(report["hasUpdate"], "undefined");
  // The close override lands as the page commits, a moment after the document starts.
  EXPECT_TRUE(wait_until(
      [&] { return run("return window.close.toString().includes('[native code]')", "globals")["value"] == false; },
      generous_limit()))
      << "the close override is missing";
  EXPECT_EQ(run("return [window.WEXO_DESKTOP_SCHEME, typeof window.__wexoUpdate]")["value"],
            json::array({"viduroded", "object"}))
      << "the main window's page lost its globals";
}

// A page may open windows and hand URLs on without a click: a flood gets a few
// pop-ups and a few hand-offs a second, and the pop-ups go with their opener's page.
TEST_F(Navigation, FloodsOfPopUpsAndHandOffsAreBoundedAndPopUpsCloseWithTheirOpenersPage) {
  const json opened = run(R"js(
    window.floodPopups = [];
    for (let i = 0; i < 12; ++i) window.floodPopups.push(window.open('/page/flood-' + i));
    return window.floodPopups.map((popup) => popup !== null);)js");
  EXPECT_EQ(opened["value"], json::array({true, true, true, true, false, false, false, false, false, false, false,
                                          false}));
  EXPECT_TRUE(wait_for_popups(4)) << popups().size() << " pop-ups";

  // Once one closes, another may open.
  run("window.floodPopups[0].close()");
  EXPECT_TRUE(wait_for_popups(3));
  EXPECT_EQ(open_window("/page/after-close"), true);
  EXPECT_TRUE(wait_for_popups(4));

  // Hand-offs: three in any second, however many the page asks for.
  const json flood = run(R"js(
    const start = performance.now();
    for (let i = 0; i < 30; ++i) window.open('mailto:flood-' + i + '@example.com');
    return (performance.now() - start) / 1000;)js");
  ASSERT_TRUE(flood["value"].is_number()) << flood;
  ASSERT_TRUE(handler.wait_for_uris(3));
  std::this_thread::sleep_for(1500ms);  // any hand-off still on its way has arrived
  const std::size_t allowed = 3 * (static_cast<std::size_t>(flood["value"].get<double>()) + 1);
  EXPECT_LE(handler.uris().size(), allowed) << flood["value"] << " s for the flood";
  const std::size_t after_flood = handler.uris().size();
  run("location.href = 'mailto:after-the-flood@example.com'");
  ASSERT_TRUE(handler.wait_for_uris(after_flood + 1)) << "the limit did not recover";
  EXPECT_EQ(handler.uris().back(), "mailto:after-the-flood@example.com");

  // The opener moves to another page: its pop-ups close.
  send_page_to(server, "start", "'/page/moved-on'");
  EXPECT_TRUE(wait_for_popups(0)) << popups().size() << " pop-ups left open";
  EXPECT_TRUE(display.viewable_window_titled(title));
}

TEST_F(Navigation, CameraAndMicrophoneAreGrantedOnlyOnTheServersSecurePages) {
  standin::Server other_site({.public_host = "127.0.0.1"});
  // The engine asks the shell only when devices exist: the test build offers the
  // engine's simulated ones. A refusal by the shell is a NotAllowedError.
  const std::string capture = R"js(
    try {
      const stream = await navigator.mediaDevices.getUserMedia(CONSTRAINTS);
      stream.getTracks().forEach((track) => track.stop());
      return 'granted';
    } catch (error) { return error.name; })js";
  auto ask = [&](standin::Server& on, const std::string& page, const std::string& constraints) {
    std::string script = capture;
    script.replace(script.find("CONSTRAINTS"), 11, constraints);
    return run_in_page(on, page, script)["value"];
  };

  EXPECT_EQ(ask(server, "start", "{ video: true }"), "granted");
  EXPECT_EQ(ask(server, "start", "{ video: true, audio: true }"), "granted");

  // A pop-up has no camera handler of its own: the engine's default refuses.
  ASSERT_EQ(open_window("/page/popup-media"), true);
  ASSERT_TRUE(page_reported(server, "popup-media"));
  EXPECT_EQ(ask(server, "popup-media", "{ video: true }"), "NotAllowedError");

  send_page_to(server, "start", json(other_site.origin() + "/page/foreign").dump());
  ASSERT_TRUE(page_reported(other_site, "foreign"));
  EXPECT_EQ(ask(other_site, "foreign", "{ video: true }"), "NotAllowedError");
  EXPECT_EQ(ask(other_site, "foreign", "{ audio: true }"), "NotAllowedError");
}

}  // namespace
