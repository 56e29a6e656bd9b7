// The program's own sign-in link is only genuine when it comes from outside.
// Here the desktop's default handler for the deep-link scheme is the program
// itself, as on a real desktop: a link handed on from inside the window would
// reach the running program as a deep link and sign the user in with a code of
// the page's choosing. No page, frame or pop-up may do that; a real second
// launch with the link still signs in.
#include <gtest/gtest.h>

#include <thread>

#include "default_handler_recorder.h"
#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
constexpr const char* completion_path = "/login/desktop/complete";

// The default handler of the deep-link scheme (and of "wexo-test", for a
// marker): it records each URI it is given, then hands deep links to the test
// build of the shell, which passes them to the running program like any second launch.
DefaultHandlerRecorder program_as_default_handler() {
  const std::string hand_on_deep_links =
      "case \"$1\" in\n  wexo-test:*) ;;\n  *) exec '" + test_shell_program().string() + "' \"$1\" ;;\nesac\n";
  return DefaultHandlerRecorder({"viduroded", "wexo-test"}, hand_on_deep_links);
}

std::vector<std::string> completion_queries(const standin::Server& server) {
  std::vector<std::string> queries;
  for (const standin::Request& request : server.requests()) {
    if (request.path == completion_path) queries.push_back(request.query);
  }
  return queries;
}

// Each way a page may try to follow a link: in place, with window.open, and
// with a link that asks for a new window.
std::string follow_link_every_way(const std::string& code) {
  const std::string link = json("viduroded://auth?code=" + code).dump();
  const std::string upper = json("VIDURODED://auth?code=" + code + "-upper").dump();
  const std::string opened = json("viduroded://auth?code=" + code + "-open").dump();
  const std::string clicked = json("viduroded://auth?code=" + code + "-click").dump();
  return "const pause = () => new Promise((resolve) => setTimeout(resolve, 300));"
         "location.href = " + link + "; await pause(); location.assign(" + upper + "); await pause();"
         "const opened = window.open(" + opened + ");"
         "const a = Object.assign(document.createElement('a'), { href: " + clicked + ", target: '_blank' });"
         "document.body.append(a); a.click();"
         "await pause();"
         "return { opened: opened !== null, path: location.pathname };";
}

TEST(SignInLinkFromInside, NoPageFrameOrPopUpSignsInThroughTheProgramsOwnSchemeButASecondLaunchDoes) {
  const DefaultHandlerRecorder handler = program_as_default_handler();
  standin::Server server({});
  standin::Server other_site({.public_host = "127.0.0.1"});
  const std::string flavors = flavors_document(server.origin(), {"localhost"});
  ShellProcess shell(flavors);
  Display display;
  ASSERT_TRUE(page_reported(server, "start")) << shell.standard_error();
  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 10s));

  // The main window's own page.
  EXPECT_EQ(run_in_page(server, "start", follow_link_every_way("top"))["value"],
            (json{{"opened", false}, {"path", "/"}}));

  // A pop-up of the server's own host, in place and with window.open.
  ASSERT_EQ(run_in_page(server, "start", "return window.open('/page/signin-popup') !== null")["value"], true);
  ASSERT_TRUE(page_reported(server, "signin-popup"));
  EXPECT_EQ(run_in_page(server, "signin-popup", follow_link_every_way("popup"))["value"],
            (json{{"opened", false}, {"path", "/page/signin-popup"}}));

  // A cross-origin frame inside a page of the server: in place, from its top, with window.open.
  const std::string framed = "/page/framing?frame=" + other_site.origin() + "/page/hostile-frame";
  send_page_to(server, "start", json(framed).dump());
  ASSERT_TRUE(page_reported(other_site, "hostile-frame"));
  EXPECT_EQ(run_in_page(other_site, "hostile-frame", follow_link_every_way("frame"))["value"],
            (json{{"opened", false}, {"path", "/page/hostile-frame"}}));
  run_in_page(other_site, "hostile-frame", "top.location.href = 'viduroded://auth?code=frame-top'");
  EXPECT_EQ(run_in_page(server, "framing", "return location.pathname")["value"], "/page/framing");

  // Other custom schemes are still handed on: once this marker arrives, anything
  // handed on before it has been recorded.
  run_in_page(server, "framing", "location.href = 'wexo-test:marker'");
  ASSERT_TRUE(wait_until([&] { return handler.uris().size() >= 1 && handler.uris().back() == "wexo-test:marker"; }, 10s))
      << "the marker was not handed on: " << testing::PrintToString(handler.uris());
  EXPECT_EQ(handler.uris(), std::vector<std::string>{"wexo-test:marker"});

  // The link from outside: a real second launch signs in.
  ShellProcess second(flavors, {}, {"viduroded://auth?code=from-outside"});
  const auto status = second.wait_for_exit(20s);
  ASSERT_TRUE(status) << "the second launch kept running";
  EXPECT_EQ(*status, 0) << second.standard_error();
  ASSERT_TRUE(server.wait_for_report(
      [](const json& r) { return r.value("page", "") == "complete" && r.value("code", "") == "from-outside"; }, 15s))
      << shell.standard_error();
  std::this_thread::sleep_for(2s);  // a forged link handed on would have signed in by now
  EXPECT_EQ(completion_queries(server), std::vector<std::string>{"code=from-outside"});
  EXPECT_EQ(handler.uris(), std::vector<std::string>{"wexo-test:marker"});
}

}  // namespace
