// The start-up benchmark's web server: serves one page over HTTPS on loopback
// with the stand-in server's certificate, and prints the moment the page says
// it is on screen.
//
//   bench_server PAGE.html
// prints "listening on https://localhost:PORT", then for every request of
// "/visible": "visible MICROSECONDS QUERY" (the wall clock, microseconds since
// the epoch, as bash's EPOCHREALTIME counts them).
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "weft/file.h"

namespace {

long long wall_clock_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_server PAGE.html\n";
    return 2;
  }
  const weft::Result<std::string> page = weft::read_text_file(argv[1]);
  if (!page) {
    std::cerr << "bench_server: " << page.error().message << "\n";
    return 1;
  }
  httplib::SSLServer server(WEXO_STANDIN_CERT_PATH, WEXO_STANDIN_KEY_PATH);
  if (!server.is_valid()) {
    std::cerr << "bench_server: cannot load the certificate " WEXO_STANDIN_CERT_PATH "\n";
    return 1;
  }
  std::mutex output;
  server.Get("/visible", [&](const httplib::Request& request, httplib::Response& response) {
    const long long now = wall_clock_microseconds();
    const auto mark = request.target.find('?');
    const std::string query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
    {
      std::lock_guard lock(output);
      std::cout << "visible " << now << " " << query << std::endl;
    }
    response.status = 204;
  });
  server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(*page, "text/html; charset=utf-8");
  });
  // What the shell's own scripts ask of its server.
  server.Get("/api/version", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"buildId":"bench"})", "application/json");
  });
  server.Get("/api/health", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok", "text/plain");
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "bench_server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << "listening on https://localhost:" << port << std::endl;
  server.listen_after_bind();
  return 0;
}
