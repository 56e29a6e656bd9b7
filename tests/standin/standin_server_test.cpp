#include "standin_server.h"

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

using namespace std::chrono_literals;

// Sent as a default header, so the log test can find it both in Request::user_agent and under the
// lower-cased "user-agent" key.
constexpr const char* kUserAgent = "StandinTest/1.0 WexoDesktop";

// A client that trusts exactly the stand-in's generated certificate.
std::unique_ptr<httplib::SSLClient> connect(const standin::Server& server,
                                            const std::string& host = "localhost") {
  auto client = std::make_unique<httplib::SSLClient>(host, server.port());
  client->set_ca_cert_path(WEXO_STANDIN_CERT_PATH);
  // With verification on, a certificate that does not match the host makes the request fail.
  client->enable_server_certificate_verification(true);
  client->set_default_headers({{"User-Agent", kUserAgent}});
  return client;
}

TEST(StandinServerCertificate, VerifiesForLocalhostNameAndAddress) {
  standin::Server server({});
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const auto res = connect(server, host)->Get("/api/health");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
}

// With no usable CA file the client trusts nothing, so the handshake fails and Get returns an
// empty result instead of a response.
TEST(StandinServerCertificate, IsRefusedByClientThatDoesNotTrustIt) {
  standin::Server server({});
  httplib::SSLClient client("localhost", server.port());
  client.set_ca_cert_path("/nonexistent-ca.pem");
  client.enable_server_certificate_verification(true);
  const auto res = client.Get("/api/health");
  EXPECT_FALSE(res);
}

TEST(StandinServerPages, ServesEachPageWithItsReportOrRefusesThePath) {
  struct Case {
    std::string path;
    int status;
    std::string reported_name;  // empty when refused
  };
  // Refused paths reach the catch-all 404 route because the "/page/" route needs at least one
  // character from [A-Za-z0-9_-]. "/page/" has none, "/page/a/b" contains a slash, and "a%3Cb"
  // decodes to a "<" the pattern rejects.
  const std::vector<Case> cases = {
      {"/", 200, "start"},
      {"/frame", 200, "frame"},
      {"/login/desktop", 200, "login"},
      {"/login/desktop/complete?code=abc_1-2", 200, "complete"},
      {"/page/call-room_2", 200, "call-room_2"},
      {"/page/", 404, ""},
      {"/page/a%3Cb", 404, ""},
      {"/page/a/b", 404, ""},
      {"/nowhere", 404, ""},
  };
  standin::Server server({});
  const auto client = connect(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res = client->Get(c.path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (c.reported_name.empty()) continue;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The page name appears inside a JavaScript string literal, so the test searches for the exact
    // quoted form rather than just the bare name.
    EXPECT_NE(res->body.find("page: \"" + c.reported_name + "\","), std::string::npos);
    EXPECT_NE(res->body.find("fetch(\"/report\""), std::string::npos);
    // Every page runs the control loop under its own name and records notification clicks.
    EXPECT_NE(res->body.find("var pageName = \"" + c.reported_name + "\";"), std::string::npos);
    EXPECT_NE(res->body.find("fetch(\"/control/next?page=\""), std::string::npos);
    EXPECT_NE(res->body.find("addEventListener(\"wexo-desktop:notification-click\""),
              std::string::npos);
  }
}

TEST(StandinServerPages, NamedPageEmbedsAnEscapedHttpFrameAndRefusesOtherSchemes) {
  struct Case {
    std::string frame;
    int status;
    std::string iframe_src;  // as written in the attribute; empty when refused
  };
  const std::vector<Case> cases = {
      {"https://localhost:8443/page/inner", 200, "https://localhost:8443/page/inner"},
      {"HTTP://127.0.0.1:8080/page/x", 200, "HTTP://127.0.0.1:8080/page/x"},
      {"https://a.test/p?x=1&y=\"><script>alert(1)</script>'", 200,
       "https://a.test/p?x=1&amp;y=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#39;"},
      {"javascript:alert(1)", 400, ""},
      {"//a.test/page/x", 400, ""},
      {" https://a.test/", 400, ""},
      {"", 400, ""},
  };
  standin::Server server({});
  const auto client = connect(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // Passing the frame as Params makes the client encode it, so the server receives the raw
    // characters after decoding.
    const auto res = client->Get("/page/outer", httplib::Params{{"frame", c.frame}}, httplib::Headers{});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (c.iframe_src.empty()) continue;
    EXPECT_NE(res->body.find("<iframe id=\"frame\" src=\"" + c.iframe_src + "\" "), std::string::npos);
    // Checks that the injected markup never appears unescaped anywhere in the page.
    EXPECT_EQ(res->body.find("<script>alert"), std::string::npos);
  }
  // Without a frame parameter, named_page gets an empty frame_url and writes no iframe.
  const auto plain = client->Get("/page/outer");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body.find("<iframe"), std::string::npos);
}

TEST(StandinServerPages, StartPageReadsShellGlobalsAndEmbedsFrame) {
  standin::Server server({});
  const auto res = connect(server)->Get("/");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("<title>Rivorad Ediruv</title>"), std::string::npos);
  EXPECT_NE(res->body.find("<iframe id=\"frame\" src=\"/frame\""), std::string::npos);
  for (const char* read : {"top: window === window.top", "window.WEXO_DESKTOP_SCHEME ?? null",
                           "window.WEXO_SERVER_URL ?? null", "typeof window.__wexoUpdate"}) {
    EXPECT_NE(res->body.find(read), std::string::npos) << read;
  }
}

TEST(StandinServerPages, CompletionPageShowsSignedInAndReportsCode) {
  standin::Server server({});
  const auto res = connect(server)->Get("/login/desktop/complete?code=xyz");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("Signed in"), std::string::npos);
  EXPECT_NE(res->body.find("report.code = new URLSearchParams(location.search).get(\"code\")"),
            std::string::npos);
}

TEST(StandinServerApi, VersionAnswersCurrentBuildIdUncached) {
  standin::Server server({});
  const auto client = connect(server);
  // A number and null are included to show that any JSON value passes through as buildId, not only
  // strings.
  const std::vector<nlohmann::json> later_ids = {5, nullptr, "build-2"};

  auto res = client->Get("/api/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json({{"buildId", "build-1"}}));
  for (const auto& id : later_ids) {
    server.set_build_id(id);
    res = client->Get("/api/version");
    ASSERT_TRUE(res);
    EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json({{"buildId", id}}));
  }
}

TEST(StandinServerApi, HealthAnswersConfiguredStatusWithOk) {
  // Starting from 503 shows Options seeds the status; set_health_status then changes what the next
  // request sees.
  standin::Server server({.health_status = 503});
  const auto client = connect(server);
  for (const int status : {503, 200, 500}) {
    SCOPED_TRACE(status);
    server.set_health_status(status);
    const auto res = client->Get("/api/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, "ok");
  }
}

// The three requests cover a known route, an unknown GET and a POST to a GET-only route. The last
// two fall through to the catch-all routes, which are also wrapped in logged(), so all three
// appear in the log.
TEST(StandinServerLog, RecordsEveryRequestWithUserAgentInOrder) {
  std::mutex seen_mutex;
  std::vector<std::string> seen_paths;
  // on_request runs on a server thread, so the paths it collects are guarded by a mutex the test
  // also locks before reading.
  standin::Server server({.on_request = [&](const standin::Request& request) {
    std::lock_guard lock(seen_mutex);
    seen_paths.push_back(request.path);
  }});
  const auto client = connect(server);
  ASSERT_TRUE(client->Get("/login/desktop/complete?code=abc-1"));
  ASSERT_TRUE(client->Get("/nowhere"));
  ASSERT_TRUE(client->Post("/page/x", "hello", "text/plain"));

  const auto log = server.requests();
  // The client sends one request at a time, so the log's order matches the order of the calls.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/login/desktop/complete");
  EXPECT_EQ(log[0].query, "code=abc-1");
  EXPECT_EQ(log[1].path, "/nowhere");
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].body, "hello");
  for (const auto& request : log) {
    EXPECT_EQ(request.user_agent, kUserAgent);
    EXPECT_EQ(request.headers.at("user-agent"), kUserAgent);
  }
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen_paths, (std::vector<std::string>{"/login/desktop/complete", "/nowhere", "/page/x"}));
}

TEST(StandinServerReports, KeepsJsonBodiesInOrderAndRefusesOthers) {
  standin::Server server({});
  const auto client = connect(server);
  const auto post = [&](const std::string& body) {
    const auto res = client->Post("/report", body, "application/json");
    return res ? res->status : -1;
  };
  EXPECT_EQ(post(R"({"page":"a"})"), 204);
  // A body that is not valid JSON is answered with 400 and not stored, so only two reports remain.
  EXPECT_EQ(post("{"), 400);
  EXPECT_EQ(post(R"({"page":"b","top":false})"), 204);

  const std::vector<nlohmann::json> expected = {{{"page", "a"}}, {{"page", "b"}, {"top", false}}};
  EXPECT_EQ(server.reports(), expected);
  const auto page_is = [](const char* name) {
    return [name](const nlohmann::json& report) { return report.value("page", "") == name; };
  };
  // With a zero timeout, the predicate is still checked once, so a report that has already arrived
  // counts.
  EXPECT_TRUE(server.wait_for_report(page_is("b"), 0ms));
  EXPECT_FALSE(server.wait_for_report(page_is("c"), 50ms));

  // The POST runs on another thread while wait_for_report is waiting; the report handler's
  // notify_all wakes the wait.
  auto late = std::async(std::launch::async, [&] { return post(R"({"page":"c"})"); });
  EXPECT_TRUE(server.wait_for_report(page_is("c"), 10s));
  EXPECT_EQ(late.get(), 204);
}

// Polls "/control/next" as a page would; the status and, on 200, the body.
struct Poll {
  // Stays -1 when the request fails; task is left null unless the status is 200.
  int status = -1;
  nlohmann::json task;
};

Poll poll(httplib::SSLClient& client, const std::string& document, const std::string& page_name) {
  const auto res = client.Get("/control/next", httplib::Params{{"page", document}, {"name", page_name}},
                              httplib::Headers{});
  if (!res) return {};
  Poll polled{res->status, nullptr};
  if (res->status == 200) polled.task = nlohmann::json::parse(res->body);
  return polled;
}

TEST(StandinServerControl, HandsEachScriptOnceToTheFirstPageItTargets) {
  // A 200 ms poll timeout makes the empty polls come back with 204 quickly.
  standin::Server server({.control_poll_timeout = 200ms});
  const auto client = connect(server);
  const int for_frame = server.run_script("return 1", "frame");
  const int for_any = server.run_script("return 2");
  EXPECT_NE(for_frame, for_any);

  struct Step {
    std::string document, page_name;
    int status;
    int ticket;  // on 200
    std::string script;
  };
  // The frame's script is queued first, but take_script_for returns the first queued entry that is
  // untargeted or names the polling page. A "start" page therefore skips it and takes the later
  // untargeted script.
  const std::vector<Step> steps = {
      {"doc-a", "start", 200, for_any, "return 2"},  // passes over the frame's script
      {"doc-a", "start", 204, 0, ""},
      {"doc-b", "frame", 200, for_frame, "return 1"},
      {"doc-b", "frame", 204, 0, ""},  // each ticket is handed out once
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.document + " " + step.page_name);
    const Poll polled = poll(*client, step.document, step.page_name);
    ASSERT_EQ(polled.status, step.status);
    if (step.status != 200) continue;
    EXPECT_EQ(polled.task, nlohmann::json({{"ticket", step.ticket}, {"script", step.script}}));
  }
  const auto without_document = client->Get("/control/next?name=start");
  ASSERT_TRUE(without_document);
  EXPECT_EQ(without_document->status, 400);
}

TEST(StandinServerControl, WaitingPollTakesAScriptQueuedLater) {
  // The client's 120 s read timeout is longer than the 60 s poll, so the client never drops the
  // connection before the server answers.
  standin::Server server({.control_poll_timeout = 60s});
  auto waiting = std::async(std::launch::async, [client = connect(server)] {
    client->set_read_timeout(120s);
    return poll(*client, "doc-a", "start");
  });
  // A request is logged before its handler waits, so once the poll appears in the log, the script
  // queued next is taken by the poll that is already waiting.
  ASSERT_TRUE(server.wait_for_request("/control/next", 10s));
  const int ticket = server.run_script("return document.title", "start");
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  const Poll polled = waiting.get();
  EXPECT_EQ(polled.status, 200);
  EXPECT_EQ(polled.task.value("ticket", 0), ticket);
}

TEST(StandinServerControl, DepartedDocumentIsReleasedAndTakesNoScript) {
  standin::Server server({.control_poll_timeout = 60s});
  auto waiting = std::async(std::launch::async, [client = connect(server)] {
    client->set_read_timeout(120s);
    return poll(*client, "doc-gone", "start");
  });
  ASSERT_TRUE(server.wait_for_request("/control/next", 10s));
  const auto client = connect(server);
  // The leave handler marks the document as departed and notifies. The waiting poll then answers
  // 204 without taking anything, because the departed check comes before any script is taken.
  const auto left = client->Post("/control/leave?page=doc-gone", "", "text/plain");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->status, 204);
  const int ticket = server.run_script("return 1", "start");

  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(waiting.get().status, 204);
  // A departed id stays in the set, so later polls from it also get 204, while a new document
  // receives the script that is still queued.
  EXPECT_EQ(poll(*client, "doc-gone", "start").status, 204);
  const Poll next = poll(*client, "doc-new", "start");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.task.value("ticket", 0), ticket);
}

TEST(StandinServerControl, PostedResultReachesWaitForResult) {
  standin::Server server({});
  const auto client = connect(server);
  const int ticket = server.run_script("return 1");
  const auto post = [&](const nlohmann::json& report) {
    const auto res = client->Post("/report", report.dump(), "application/json");
    return res ? res->status : -1;
  };
  // Look-alikes that must not count as the result (nor make the wait throw).
  EXPECT_EQ(post({{"page", "start"}, {"kind", "result"}, {"ticket", std::to_string(ticket)}}), 204);
  EXPECT_EQ(post({{"page", "start"}, {"kind", 7}, {"ticket", ticket}}), 204);
  EXPECT_EQ(post({{"page", "start"}, {"ticket", ticket}, {"ok", true}}), 204);
  EXPECT_EQ(post(nlohmann::json::array({ticket})), 204);
  EXPECT_FALSE(server.wait_for_result(ticket, 50ms));

  const nlohmann::json result = {
      {"page", "start"}, {"kind", "result"}, {"ticket", ticket}, {"ok", true}, {"value", {{"x", 1}}}};
  auto late = std::async(std::launch::async, [&] { return post(result); });
  const auto received = server.wait_for_result(ticket, 10s);
  EXPECT_EQ(late.get(), 204);
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, result);
  // No result was ever posted for this ticket, so even a zero wait finds nothing.
  EXPECT_FALSE(server.wait_for_result(ticket + 1, 0ms));
}

TEST(StandinServerControl, StoppingReleasesAWaitingPoll) {
  auto server = std::make_unique<standin::Server>(standin::Options{.control_poll_timeout = 60s});
  auto waiting = std::async(std::launch::async, [client = connect(*server)] {
    client->set_read_timeout(120s);
    return poll(*client, "doc-a", "start");
  });
  ASSERT_TRUE(server->wait_for_request("/control/next", 10s));
  const auto stop_began = std::chrono::steady_clock::now();
  // Destroying the server sets stopping and notifies before it stops the listener. The pending
  // poll therefore answers 204 well before its 60 s timeout.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 20s);
  EXPECT_EQ(waiting.get().status, 204);
}

TEST(StandinServerOrigin, NamesSchemeAndPublicHostAndServesThem) {
  standin::Server secure({});
  EXPECT_EQ(secure.origin(), "https://localhost:" + std::to_string(secure.port()));

  // origin() is built from public_host and the bound port, not from the bind address.
  standin::Server plain({.plain_http = true, .public_host = "127.0.0.1"});
  EXPECT_EQ(plain.origin(), "http://127.0.0.1:" + std::to_string(plain.port()));
  httplib::Client client(plain.origin());
  const auto res = client.Get("/page/other");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("var pageName = \"other\";"), std::string::npos);
  // The plain server speaks no TLS.
  EXPECT_FALSE(connect(plain)->Get("/page/other"));
}

TEST(StandinServerDelay, SlowStartPageNeitherBlocksOtherRoutesNorStopping) {
  auto server = std::make_unique<standin::Server>(standin::Options{.start_page_delay = 60s});
  // The 60 s delay keeps the "/" handler asleep in one worker, while the rest of the 32-thread
  // pool keeps serving other routes.
  auto start_page = std::async(std::launch::async, [client = connect(*server)] {
    client->set_read_timeout(120s);
    const auto res = client->Get("/");
    return res ? res->status : -1;
  });
  ASSERT_TRUE(server->wait_for_request("/", 10s));

  const auto health = connect(*server)->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // A zero-length wait that times out shows the start page is still sleeping after health has been
  // answered.
  EXPECT_EQ(start_page.wait_for(0s), std::future_status::timeout);

  // Stopping wakes the sleeping handler instead of waiting out the minute.
  const auto stop_began = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 20s);
  // Stopping wakes sleep_unless_stopping, after which the handler still writes the page, so the
  // client receives a 200.
  EXPECT_EQ(start_page.get(), 200);
}

}  // namespace
