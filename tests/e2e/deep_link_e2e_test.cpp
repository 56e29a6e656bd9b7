// Desktop sign-in through deep links: the program launched with a sign-in link,
// and a second launch handing its links to the running program.
#include <gtest/gtest.h>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
constexpr const char* completion_path = "/login/desktop/complete";

// Every request the server received, for a failure's message.
std::string requested_paths(const standin::Server& server) {
  std::string paths;
  for (const standin::Request& request : server.requests()) paths += request.path + "?" + request.query + " ";
  return paths;
}

// The queries of the completion requests that the server received, in order.
std::vector<std::string> completion_queries(const standin::Server& server) {
  std::vector<std::string> queries;
  for (const standin::Request& request : server.requests()) {
    if (request.path == completion_path) queries.push_back(request.query);
  }
  return queries;
}

// The running program, its start page loaded and its window shown.
struct RunningShell {
  explicit RunningShell(standin::Server& server) : shell(flavors_document(server.origin(), {"localhost"})) {
    if (!page_reported(server, "start", generous_limit()))
      throw std::runtime_error("no start page: " + shell.standard_error());
    if (!wait_until([&] { return display.viewable_window_titled(title).has_value(); }, generous_limit())) {
      throw std::runtime_error("the window was never shown");
    }
    window = *display.viewable_window_titled(title);
  }

  // Launches the program again with these arguments; it must hand them over and end at once.
  void open_again(const std::vector<std::string>& links, standin::Server& server) {
    ShellProcess second(flavors_document(server.origin(), {"localhost"}), {}, links);
    const auto status = second.wait_for_exit(generous_limit());
    ASSERT_TRUE(status) << "the second launch kept running";
    EXPECT_EQ(*status, 0) << second.standard_error();
    EXPECT_FALSE(shell.wait_for_exit(0ms)) << "the first program ended: " << shell.standard_error();
  }

  ShellProcess shell;
  Display display;
  WindowInfo window;
};

TEST(DeepLink, LaunchWithASignInLinkLoadsTheCompletionPageAndShowsTheWindow) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}), {}, {"viduroded://auth/?state=s&code=Launch-1_x"});
  Display display;

  ASSERT_TRUE(server.wait_for_request(completion_path, generous_limit())) << shell.standard_error();
  EXPECT_EQ(completion_queries(server), std::vector<std::string>{"code=Launch-1_x"});
  ASSERT_TRUE(server.wait_for_report(
      [](const json& r) { return r.value("page", "") == "complete" && r.value("code", "") == "Launch-1_x"; },
      generous_limit()));
  EXPECT_TRUE(wait_until([&] { return display.viewable_window_titled(title).has_value(); }, generous_limit()));
  EXPECT_EQ(display.windows_titled(title).size(), 1u);
}

// Each accepted link's load is started without waiting for the one before, so
// the engine may drop an earlier completion before it reaches the server; the
// window must end on the last link's page.
TEST(DeepLink, LaunchWithTwoSignInLinksEndsOnTheCompletionPageOfTheLast) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}), {},
                     {"viduroded://auth?code=first", "viduroded://auth?code=second"});

  ASSERT_TRUE(server.wait_for_report(
      [](const json& r) { return r.value("page", "") == "complete" && r.value("code", "") == "second"; },
      generous_limit()))
      << requested_paths(server) << "\n"
      << shell.standard_error();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(completion_queries(server).back(), "code=second") << "a later completion replaced the last one";
}

TEST(DeepLink, LaunchWithALinkOfAnotherSchemeStartsNormallyAndCompletesNothing) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}), {}, {"viduroded-dev://auth?code=abc"});

  ASSERT_TRUE(page_reported(server, "start", generous_limit())) << shell.standard_error();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(completion_queries(server).empty());
}

TEST(DeepLink, ASecondLaunchHandsItsLinkToTheRunningProgramWhichComesForward) {
  standin::Server server({});
  RunningShell running(server);
  running.display.focus_nothing();
  ASSERT_NE(running.display.input_focus(), running.window.id);

  running.open_again({"viduroded://auth?code=second-launch"}, server);

  ASSERT_TRUE(server.wait_for_request(completion_path, generous_limit())) << running.shell.standard_error();
  EXPECT_EQ(completion_queries(server), std::vector<std::string>{"code=second-launch"});
  EXPECT_TRUE(page_reported(server, "complete", generous_limit()));
  EXPECT_TRUE(wait_until([&] { return running.display.input_focus() == running.window.id; }, generous_limit()))
      << "the main window did not come forward";
  EXPECT_EQ(running.display.windows_titled(title).size(), 1u) << "the second launch must not open a window";
}

TEST(DeepLink, ASecondLaunchCarriesOutEveryGoodLinkOfItsListInOrder) {
  standin::Server server({});
  RunningShell running(server);

  // A good link, then one whose code is bad: the first must not be dropped.
  running.open_again({"viduroded://auth?code=one", "viduroded://auth?code=b%20d"}, server);
  ASSERT_TRUE(server.wait_for_report(
      [](const json& r) { return r.value("page", "") == "complete" && r.value("code", "") == "one"; },
      generous_limit()));

  // Two good links: the window ends on the second.
  running.open_again({"viduroded://auth?code=two", "viduroded://auth?code=three"}, server);
  ASSERT_TRUE(server.wait_for_report(
      [](const json& r) { return r.value("page", "") == "complete" && r.value("code", "") == "three"; },
      generous_limit()))
      << testing::PrintToString(completion_queries(server));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(completion_queries(server).back(), "code=three");
}

TEST(DeepLink, LinksOfAnotherSchemeOrHostOrWithABadCodeLoadNothing) {
  standin::Server server({});
  RunningShell running(server);

  running.open_again({"viduroded-dev://auth?code=abc", "viduroded://login?code=abc", "viduroded://AUTH?code=abc",
                      "viduroded://auth?code=bad.code", "viduroded://auth?code=", "viduroded://auth?state=abc",
                      "viduroded://auth?code=" + std::string(129, 'a'), "https://localhost/?code=abc"},
                     server);
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(completion_queries(server).empty()) << completion_queries(server).front();

  // A bad link followed by a good one completes the good one; this also shows
  // that the running program still takes links after the ones above.
  running.open_again({"viduroded://auth?code=bad!", "viduroded://auth?code=good"}, server);
  ASSERT_TRUE(server.wait_for_request(completion_path, generous_limit()));
  EXPECT_EQ(completion_queries(server), std::vector<std::string>{"code=good"});
}

}  // namespace
