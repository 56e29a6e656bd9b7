// Local HTTPS stand-in of the hosted "Rivorad Ediruv" web application. It serves
// the paths the shell and its page scripts rely on, and pages that POST back to
// "/report" what they see (page globals, frame, location), so end-to-end tests
// can check the shell's behaviour from the server's side.
//
// "/held" is a page whose load "/slow" holds open for as long as the server
// runs (see pages::held_page).
//
// "/session/start" sets a Secure, HttpOnly cookie with Max-Age ("standin_kept")
// and one without ("standin_session"); requests log the "cookie" header.
//
// Every page also long-polls "/control/next" for scripts queued by run_script,
// runs each as the body of an async function and POSTs its outcome to "/report"
// ({"page", "kind": "result", "ticket", "ok", "value" or "error"}), so a test can
// act inside a page (call native commands, read `window.__standinEvents`).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

// One received request, as logged on arrival (before its handler answers).
struct Request {
  std::string method, path, query, user_agent, body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Options {
  std::string host = "127.0.0.1";  // address to bind
  int port = 0;  // 0 picks a free port
  bool plain_http = false;  // serve the same routes over HTTP instead of HTTPS
  // Host name of origin(). The certificate covers "localhost" and 127.0.0.1.
  std::string public_host = "localhost";
  std::chrono::milliseconds start_page_delay{0};  // before answering "/" (a slow server)
  int health_status = 200;  // status of "/api/health"
  std::chrono::milliseconds health_delay{0};
  nlohmann::json build_id = "build-1";  // "/api/version" answers {"buildId": build_id}
  // How long "/control/next" holds a poll open before answering 204.
  std::chrono::milliseconds control_poll_timeout{20000};
  // Called on a server thread for each request right after it is logged; must
  // not call back into the Server.
  std::function<void(const Request&)> on_request = nullptr;
};

class Server {
 public:
  // Starts listening on a thread of its own; throws std::runtime_error when the
  // certificate cannot be loaded or the address cannot be bound.
  explicit Server(Options options);
  // Stops listening; a handler sleeping on a configured delay is woken, so this
  // does not wait for the delay to run out.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  std::string origin() const;  // "https://<public_host>:<port>" ("http://" when plain)

  std::vector<Request> requests() const;        // in order of arrival
  std::vector<nlohmann::json> reports() const;  // JSON bodies POSTed to "/report", in order

  // True once some report, already received or arriving before the timeout,
  // satisfies `matches` (called under the server's lock: it must not call back).
  bool wait_for_report(std::function<bool(const nlohmann::json&)> matches,
                       std::chrono::milliseconds timeout);
  // True once some request for exactly `path` (without query) has arrived.
  bool wait_for_request(std::string_view path, std::chrono::milliseconds timeout);

  // Queues `script` for the next page that polls, or for the next one whose
  // page name (as in its reports) is `target_page`; returns its ticket. Each
  // script is handed out once: a page that navigates away while running it
  // never reports, so target the page that will still be there. Pages that
  // have said goodbye (on "pagehide") are not handed scripts.
  int run_script(std::string script, std::string target_page = "");
  // The result report for `ticket`, once received; nothing by the timeout.
  std::optional<nlohmann::json> wait_for_result(int ticket, std::chrono::milliseconds timeout);

  void set_build_id(nlohmann::json build_id);
  void set_health_status(int status);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
