// The program's own sign-in link is only genuine when it comes from outside.
// Here the desktop's default handler for the deep-link scheme is the program
// itself, as on a real desktop: a link handed on from inside the window would
// reach the running program as a deep link and sign the user in with a code of
// the page's choosing. No page, frame or pop-up may do that; a real second
// launch with the link still signs in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
constexpr const char* completion_path = "/login/desktop/complete";

// The default handler of the deep-link scheme (and of "wexo-test", for a
// marker): a desktop entry in this test's private XDG folders whose program
// records each URI it is given, then hands deep links to the test build of the
// shell, which passes them to the running program like any second launch.
class ProgramAsDefaultHandler {
 public:
  ProgramAsDefaultHandler() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (!data_home || !config_home) throw std::runtime_error("run under tests/e2e/isolated: no private XDG folders");
    const std::filesystem::path data(data_home), config(config_home);
    log_ = data / "handed-on-uris";
    const std::filesystem::path program = data / "open-uri";
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\ncase \"$1\" in\n  wexo-test:*) ;;\n  *) exec '" +
                       test_shell_program().string() + "' \"$1\" ;;\nesac\n");
    chmod(program.c_str(), 0755);
    std::filesystem::create_directories(data / "applications");
    write(data / "applications" / "wexo-test-own-scheme.desktop",
          "[Desktop Entry]\nType=Application\nName=Wexo World\nNoDisplay=true\nExec=" + program.string() +
              " %u\nMimeType=x-scheme-handler/viduroded;x-scheme-handler/wexo-test;\n");
    write(config / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/viduroded=wexo-test-own-scheme.desktop\n"
          "x-scheme-handler/wexo-test=wexo-test-own-scheme.desktop\n");
  }

  std::vector<std::string> uris() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::filesystem::path log_;
};

std::vector<std::string> completion_queries(const standin::Server& server) {
  std::vector<std::string> queries;
  for (const standin::Request& request : server.requests()) {
    if (request.path == completion_path) queries.push_back(request.query);
  }
  return queries;
}

json run_on(standin::Server& on, const std::string& page, const std::string& script) {
  const int ticket = on.run_script(script, page);
  auto result = on.wait_for_result(ticket, 15s);
  return result ? *result : json{{"ok", false}, {"error", "no result from page " + page}};
}

bool page_reported(standin::Server& server, const std::string& page, std::chrono::milliseconds limit = 15s) {
  return server.wait_for_report([&](const json& r) { return r.value("page", "") == page; }, limit);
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
  ProgramAsDefaultHandler handler;
  standin::Server server({});
  standin::Server other_site({.public_host = "127.0.0.1"});
  const std::string flavors = flavors_document(server.origin(), {"localhost"});
  ShellProcess shell(flavors);
  Display display;
  ASSERT_TRUE(page_reported(server, "start", 30s)) << shell.standard_error();
  ASSERT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, 10s));

  // The main window's own page.
  EXPECT_EQ(run_on(server, "start", follow_link_every_way("top"))["value"],
            (json{{"opened", false}, {"path", "/"}}));

  // A pop-up of the server's own host, in place and with window.open.
  ASSERT_EQ(run_on(server, "start", "return window.open('/page/signin-popup') !== null")["value"], true);
  ASSERT_TRUE(page_reported(server, "signin-popup"));
  EXPECT_EQ(run_on(server, "signin-popup", follow_link_every_way("popup"))["value"],
            (json{{"opened", false}, {"path", "/page/signin-popup"}}));

  // A cross-origin frame inside a page of the server: in place, from its top, with window.open.
  const std::string framed = "/page/framing?frame=" + other_site.origin() + "/page/hostile-frame";
  run_on(server, "start", "location.href = " + json(framed).dump());
  ASSERT_TRUE(page_reported(other_site, "hostile-frame"));
  EXPECT_EQ(run_on(other_site, "hostile-frame", follow_link_every_way("frame"))["value"],
            (json{{"opened", false}, {"path", "/page/hostile-frame"}}));
  run_on(other_site, "hostile-frame", "top.location.href = 'viduroded://auth?code=frame-top'");
  EXPECT_EQ(run_on(server, "framing", "return location.pathname")["value"], "/page/framing");

  // Other custom schemes are still handed on: once this marker arrives, anything
  // handed on before it has been recorded.
  run_on(server, "framing", "location.href = 'wexo-test:marker'");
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
