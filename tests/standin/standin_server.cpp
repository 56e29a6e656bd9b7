#include "standin_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "standin_pages.h"

namespace standin {
namespace {

// Enough workers that a sleeping start page, the long polls of every open
// document and a browser's parallel connections never starve the other routes.
constexpr size_t kWorkerThreads = 32;
// A browser on a busy machine may take seconds between connecting, its TLS
// handshake and its first request, and keeps preconnected sockets idle: short
// timeouts close them under it and its loads fail without reaching a route.
// Stopping waits for a live client's idle connections up to the keep-alive
// timeout; a client that has ended has closed them already.
constexpr time_t kKeepAliveTimeoutSeconds = 10;
constexpr time_t kReadTimeoutSeconds = 10;

constexpr const char* kHtml = "text/html; charset=utf-8";

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string query_of(const std::string& target) {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

Request to_logged(const httplib::Request& req) {
  Request logged{req.method, req.path, query_of(req.target), req.get_header_value("User-Agent"),
                 req.body, {}};
  for (const auto& [name, value] : req.headers) {
    logged.headers.emplace(lower_case(name), value);  // a repeated header keeps its first value
  }
  return logged;
}

void no_store(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

std::unique_ptr<httplib::Server> make_http_server(bool plain_http) {
  if (plain_http) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(WEXO_STANDIN_CERT_PATH, WEXO_STANDIN_KEY_PATH);
  if (!server->is_valid()) {
    throw std::runtime_error("cannot load the certificate " WEXO_STANDIN_CERT_PATH
                             " and key " WEXO_STANDIN_KEY_PATH);
  }
  return server;
}

// A script waiting for a page to take it.
struct QueuedScript {
  int ticket;
  std::string script;
  std::string target_page;  // empty: any page
};

}  // namespace

struct Server::Impl {
  explicit Impl(Options opts);
  ~Impl();

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  httplib::Server::Handler logged(Handler handler);
  void log(const httplib::Request& req);
  void sleep_unless_stopping(std::chrono::milliseconds delay);
  void add_routes();
  void add_control_routes();
  void start_listening();
  // Under the lock: removes and returns the first script `page_name` may take.
  std::optional<QueuedScript> take_script_for(const std::string& page_name);

  const Options options;
  mutable std::mutex mutex;
  std::condition_variable changed;  // a request or report arrived, or stopping began
  std::vector<Request> requests;
  std::vector<nlohmann::json> reports;
  nlohmann::json build_id;
  int health_status;
  bool stopping = false;
  int last_ticket = 0;
  std::deque<QueuedScript> scripts;
  std::set<std::string> departed_documents;  // ids that said goodbye on "pagehide"

  std::unique_ptr<httplib::Server> http;
  int port = 0;
  std::thread listener;
  std::atomic<bool> listen_returned{false};
};

Server::Impl::Impl(Options opts)
    : options(std::move(opts)),
      build_id(options.build_id),
      health_status(options.health_status),
      http(make_http_server(options.plain_http)) {
  http->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  http->set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
  http->set_read_timeout(kReadTimeoutSeconds);
  add_routes();
  start_listening();
}

Server::Impl::~Impl() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  http->stop();
  if (listener.joinable()) listener.join();
}

void Server::Impl::start_listening() {
  port = options.port == 0 ? http->bind_to_any_port(options.host)
                           : (http->bind_to_port(options.host, options.port) ? options.port : -1);
  if (port < 0) {
    throw std::runtime_error("cannot listen on " + options.host + ":" +
                             std::to_string(options.port));
  }
  listener = std::thread([this] {
    http->listen_after_bind();
    listen_returned = true;
  });
  // stop() is a no-op until the accept loop runs, so the destructor could
  // otherwise miss a server that starts just after it.
  while (!http->is_running() && !listen_returned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!http->is_running()) {
    listener.join();
    throw std::runtime_error("the accept loop on port " + std::to_string(port) + " ended at once");
  }
}

void Server::Impl::log(const httplib::Request& req) {
  Request entry = to_logged(req);
  {
    std::lock_guard lock(mutex);
    requests.push_back(entry);
  }
  changed.notify_all();
  if (options.on_request) options.on_request(entry);
}

httplib::Server::Handler Server::Impl::logged(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    log(req);
    handler(req, res);
  };
}

void Server::Impl::sleep_unless_stopping(std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) return;
  std::unique_lock lock(mutex);
  changed.wait_for(lock, delay, [this] { return stopping; });
}

void Server::Impl::add_routes() {
  http->Get("/", logged([this](const httplib::Request&, httplib::Response& res) {
    sleep_unless_stopping(options.start_page_delay);
    res.set_content(pages::start_page(), kHtml);
  }));
  http->Get("/frame", logged([](const httplib::Request&, httplib::Response& res) {
    res.set_content(pages::frame_page(), kHtml);
  }));
  http->Get("/login/desktop", logged([](const httplib::Request&, httplib::Response& res) {
    res.set_content(pages::login_page(), kHtml);
  }));
  http->Get("/login/desktop/complete", logged([](const httplib::Request&, httplib::Response& res) {
    res.set_content(pages::completion_page(), kHtml);
  }));
  // Signs the browser in as a server does: a cookie that lasts a day and one
  // for the browser session, both out of the page's reach.
  http->Get("/session/start", logged([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "standin_kept=day; Secure; HttpOnly; Max-Age=86400; Path=/");
    res.set_header("Set-Cookie", "standin_session=browser; Secure; HttpOnly; Path=/");
    no_store(res);
    res.set_content(pages::named_page("signed-in"), kHtml);
  }));
  // Asks for HTTP authentication and answers a request without credentials with its 401 page.
  http->Get("/protected", logged([](const httplib::Request& req, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", R"(Basic realm="stand-in")");
    no_store(res);
    res.set_content(pages::named_page(req.has_header("Authorization") ? "authorized" : "protected"), kHtml);
  }));
  http->Get("/held", logged([](const httplib::Request&, httplib::Response& res) {
    res.set_content(pages::held_page(), kHtml);
  }));
  // A subresource that never arrives while the server runs.
  http->Get("/slow", logged([this](const httplib::Request&, httplib::Response& res) {
    sleep_unless_stopping(std::chrono::hours(1));
    res.status = 404;
  }));
  http->Get(R"(/page/([A-Za-z0-9_-]+))", logged([](const httplib::Request& req, httplib::Response& res) {
    const std::string frame = req.get_param_value("frame");
    if (req.has_param("frame") && !pages::embeddable_url(frame)) {
      res.status = 400;
      res.set_content("frame must be an http or https URL", "text/plain");
      return;
    }
    res.set_content(pages::named_page(req.matches[1].str(), frame), kHtml);
  }));
  http->Get("/api/version", logged([this](const httplib::Request&, httplib::Response& res) {
    nlohmann::json answer;
    {
      std::lock_guard lock(mutex);
      answer = {{"buildId", build_id}};
    }
    no_store(res);
    res.set_content(answer.dump(), "application/json");
  }));
  http->Get("/api/health", logged([this](const httplib::Request&, httplib::Response& res) {
    sleep_unless_stopping(options.health_delay);
    {
      std::lock_guard lock(mutex);
      res.status = health_status;
    }
    no_store(res);
    res.set_content("ok", "text/plain");
  }));
  http->Post("/report", logged([this](const httplib::Request& req, httplib::Response& res) {
    auto report = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (report.is_discarded()) {
      res.status = 400;
      res.set_content("report body is not JSON", "text/plain");
      return;
    }
    {
      std::lock_guard lock(mutex);
      reports.push_back(std::move(report));
    }
    changed.notify_all();
    res.status = 204;
  }));
  add_control_routes();

  // Everything else is still logged, then refused; "[\s\S]" also matches a
  // decoded line break, which "." would not.
  const auto not_found = logged([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  const std::string any_path = R"([\s\S]*)";
  http->Get(any_path, not_found);
  http->Post(any_path, not_found);
  http->Put(any_path, not_found);
  http->Patch(any_path, not_found);
  http->Delete(any_path, not_found);
  http->Options(any_path, not_found);
}

std::optional<QueuedScript> Server::Impl::take_script_for(const std::string& page_name) {
  const auto found = std::find_if(scripts.begin(), scripts.end(), [&](const QueuedScript& queued) {
    return queued.target_page.empty() || queued.target_page == page_name;
  });
  if (found == scripts.end()) return std::nullopt;
  QueuedScript taken = std::move(*found);
  scripts.erase(found);
  return taken;
}

void Server::Impl::add_control_routes() {
  // A long poll: answers the first script this page may take, or 204 when none
  // comes in time, the document has left, or the server is stopping.
  http->Get("/control/next", logged([this](const httplib::Request& req, httplib::Response& res) {
    const std::string document = req.get_param_value("page");
    const std::string page_name = req.get_param_value("name");
    no_store(res);
    if (document.empty()) {
      res.status = 400;
      res.set_content("page (the document id) is required", "text/plain");
      return;
    }
    std::optional<QueuedScript> taken;
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, options.control_poll_timeout, [&] {
        if (stopping || departed_documents.count(document) != 0) return true;
        taken = take_script_for(page_name);
        return taken.has_value();
      });
    }
    if (!taken) {
      res.status = 204;
      return;
    }
    res.set_content(nlohmann::json{{"ticket", taken->ticket}, {"script", taken->script}}.dump(),
                    "application/json");
  }));
  // The page's goodbye ("pagehide"): its poll, possibly still held open by the
  // server after the browser dropped it, must not take a script nobody runs.
  http->Post("/control/leave", logged([this](const httplib::Request& req, httplib::Response& res) {
    const std::string document = req.get_param_value("page");
    if (!document.empty()) {
      std::lock_guard lock(mutex);
      departed_documents.insert(document);
    }
    changed.notify_all();
    res.status = 204;
  }));
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() = default;

int Server::port() const { return impl_->port; }

std::string Server::origin() const {
  return (impl_->options.plain_http ? "http://" : "https://") + impl_->options.public_host + ":" +
         std::to_string(impl_->port);
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<nlohmann::json> Server::reports() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reports;
}

bool Server::wait_for_report(std::function<bool(const nlohmann::json&)> matches,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return std::any_of(impl_->reports.begin(), impl_->reports.end(), matches);
  });
}

bool Server::wait_for_request(std::string_view path, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return std::any_of(impl_->requests.begin(), impl_->requests.end(),
                       [&](const Request& request) { return request.path == path; });
  });
}

int Server::run_script(std::string script, std::string target_page) {
  int ticket = 0;
  {
    std::lock_guard lock(impl_->mutex);
    ticket = ++impl_->last_ticket;
    impl_->scripts.push_back({ticket, std::move(script), std::move(target_page)});
  }
  impl_->changed.notify_all();
  return ticket;
}

std::optional<nlohmann::json> Server::wait_for_result(int ticket, std::chrono::milliseconds timeout) {
  // Compares JSON values, so a report with fields of other types never throws.
  const auto is_result = [ticket](const nlohmann::json& report) {
    if (!report.is_object()) return false;
    const auto kind = report.find("kind");
    const auto number = report.find("ticket");
    return kind != report.end() && *kind == "result" && number != report.end() &&
           *number == ticket;
  };
  std::unique_lock lock(impl_->mutex);
  std::optional<nlohmann::json> result;
  impl_->changed.wait_for(lock, timeout, [&] {
    const auto found = std::find_if(impl_->reports.begin(), impl_->reports.end(), is_result);
    if (found != impl_->reports.end()) result = *found;
    return result.has_value();
  });
  return result;
}

void Server::set_build_id(nlohmann::json build_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->build_id = std::move(build_id);
}

void Server::set_health_status(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->health_status = status;
}

}  // namespace standin
