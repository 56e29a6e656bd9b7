// Whether the server can be reached at launch: which addresses are tried, in
// which order and on which port, against fakes and against loopback sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "reachability_probe.h"
#include "weft/assets.h"
#include "weft/url.h"

namespace {

using namespace std::chrono_literals;

// Turns URL text into a parsed URL; every text handed in here is meant to parse.
weft::Url url(std::string_view text) { return weft::parse_url(text).value(); }

// Builds an IPv4 socket address from a dotted literal and a port, using the parse result directly.
weft::SocketAddress ipv4(const char* text, std::uint16_t port) { return *weft::parse_ipv4_literal(text, port); }

// A socket bound to a free 127.0.0.1 port: accepting connections when listening,
// refusing them otherwise.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The steps run in order and stop at the first failure; listen, with a backlog of 8, is called
    // only for a listening socket.
    const bool ready = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                       (!listening || ::listen(fd_, 8) == 0);
    EXPECT_TRUE(ready);
    port_ = ntohs(address.sin_port);
  }
  // Copies are deleted because the destructor closes the descriptor, and two copies would close it
  // twice.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { ::close(fd_); }

  std::uint16_t port() const { return port_; }
  // The socket's own address, for feeding a canned resolver or comparing with what was connected.
  weft::SocketAddress address() const { return ipv4("127.0.0.1", port_); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Records what the probe asks for; answers from canned data or passes on to the real functions.
struct Recorder {
  // Each resolver request as host and port joined by a space, in call order.
  std::vector<std::string> resolved;  // "host port"
  // Each address handed to the connector, as text, in call order.
  std::vector<std::string> connected;
  // The time limit passed with each connect, parallel to connected.
  std::vector<std::chrono::milliseconds> limits;
  // Messages of failed real connects only, so an empty list means no real connect failed.
  std::vector<std::string> errors;

  // Records the request and returns the same canned answer, success or error, whatever host is
  // asked for.
  wexo::Resolver resolver(weft::Result<std::vector<weft::SocketAddress>> answer) {
    return [this, answer](const std::string& host, std::uint16_t port) {
      resolved.push_back(host + " " + std::to_string(port));
      return answer;
    };
  }
  wexo::Resolver real_resolver() {
    return [this](const std::string& host, std::uint16_t port) {
      resolved.push_back(host + " " + std::to_string(port));
      return weft::resolve_host(host, port);
    };
  }
  // Addresses on `reachable_ports` accept, every other one fails.
  wexo::Connector connector(std::vector<std::uint16_t> reachable_ports) {
    // Reads the port from the address as IPv4 in network order; any port not listed gets the
    // refusal error.
    return [this, reachable_ports](const weft::SocketAddress& address, std::chrono::milliseconds limit) {
      record(address, limit);
      const auto port = ntohs(reinterpret_cast<const sockaddr_in*>(address.get())->sin_port);
      if (std::find(reachable_ports.begin(), reachable_ports.end(), port) != reachable_ports.end()) return weft::success();
      return weft::Result<void>(weft::Error{"Connection refused"});
    };
  }
  wexo::Connector real_connector() {
    return [this](const weft::SocketAddress& address, std::chrono::milliseconds limit) {
      record(address, limit);
      auto result = weft::tcp_connect_timeout(address, limit);
      if (!result) errors.push_back(result.error().message);
      return result;
    };
  }

 private:
  void record(const weft::SocketAddress& address, std::chrono::milliseconds limit) {
    connected.push_back(address.to_string());
    limits.push_back(limit);
  }
};

// Only these lower-case scheme names have a default port; other letter case or other schemes give
// none.
TEST(ShellReachabilityProbeTest, DefaultPortsByExactScheme) {
  const struct {
    const char* scheme;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"http", 80}, {"https", 443}, {"ws", 80},           {"wss", 443},         {"ftp", 21},
      {"HTTPS", {}}, {"file", {}},   {"weft", {}},         {"custom", {}},       {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(weft::default_port_for_scheme(c.scheme), c.port) << c.scheme;
}

// The resolver is asked for the URL's port, explicit or the scheme default, but the connector gets
// the resolved addresses as they are, which is why the unknown-scheme row asks for 7000 yet
// connects on 443. With neither port nor known scheme, or with no host, nothing is resolved or
// tried.
TEST(ShellReachabilityProbeTest, TriesTheServerAddressesInOrderUntilOneAccepts) {
  const std::vector<weft::SocketAddress> two_addresses = {ipv4("192.0.2.10", 443), ipv4("192.0.2.11", 443)};
  const struct {
    const char* name;
    const char* server;
    weft::Result<std::vector<weft::SocketAddress>> resolved;
    std::vector<std::uint16_t> reachable_ports;
    std::vector<std::string> expected_resolved;
    std::vector<std::string> expected_connected;
    bool reachable;
  } cases[] = {
      {"first address accepts", "https://app.example", two_addresses, {443},
       {"app.example 443"}, {"192.0.2.10:443"}, true},
      {"second address accepts", "https://app.example",
       std::vector<weft::SocketAddress>{ipv4("192.0.2.10", 1), ipv4("192.0.2.11", 443)}, {443},
       {"app.example 443"}, {"192.0.2.10:1", "192.0.2.11:443"}, true},
      {"every address fails", "https://app.example", two_addresses, {},
       {"app.example 443"}, {"192.0.2.10:443", "192.0.2.11:443"}, false},
      {"resolver error", "https://app.example", weft::Error{"no such host"}, {443},
       {"app.example 443"}, {}, false},
      {"no address", "https://app.example", std::vector<weft::SocketAddress>{}, {443},
       {"app.example 443"}, {}, false},
      {"explicit port", "http://app.example:8443/start", std::vector<weft::SocketAddress>{ipv4("192.0.2.10", 8443)},
       {8443}, {"app.example 8443"}, {"192.0.2.10:8443"}, true},
      {"default port of the scheme", "wss://app.example/socket", two_addresses, {443},
       {"app.example 443"}, {"192.0.2.10:443"}, true},
      {"explicit port of an unknown scheme", "custom://app.example:7000", two_addresses, {443},
       {"app.example 7000"}, {"192.0.2.10:443"}, true},
      {"IPv4 literal skips the resolver", "http://192.0.2.20:8080", two_addresses, {8080},
       {}, {"192.0.2.20:8080"}, true},
      {"IPv6 literal goes to the resolver unbracketed", "http://[2001:db8::1]:8080",
       std::vector<weft::SocketAddress>{ipv4("192.0.2.10", 8080)}, {8080},
       {"2001:db8::1 8080"}, {"192.0.2.10:8080"}, true},
      {"unknown scheme without port", "custom://app.example/path", two_addresses, {443}, {}, {}, false},
      {"no host", "mailto:someone@app.example", two_addresses, {443}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per case keeps each case's call lists separate.
    Recorder recorder;
    EXPECT_EQ(wexo::server_is_reachable(url(c.server), recorder.resolver(c.resolved), recorder.connector(c.reachable_ports)),
              c.reachable);
    EXPECT_EQ(recorder.resolved, c.expected_resolved);
    EXPECT_EQ(recorder.connected, c.expected_connected);
    // Every attempt must carry the same 5000 ms limit.
    for (auto limit : recorder.limits) EXPECT_EQ(limit, 5000ms);
  }
}

TEST(ShellReachabilityProbeTest, LoopbackListenerIsReachable) {
  const LoopbackSocket listener(true);
  // The literal and the name must both reach the listener, the name through the system resolver.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Recorder recorder;
    EXPECT_TRUE(wexo::server_is_reachable(url("http://" + host + ":" + std::to_string(listener.port())),
                                          recorder.real_resolver(), recorder.real_connector()));
    EXPECT_EQ(recorder.errors, std::vector<std::string>{});
  }
}

TEST(ShellReachabilityProbeTest, RefusingPortIsNotReachable) {
  const LoopbackSocket refusing(false);
  Recorder recorder;
  EXPECT_FALSE(wexo::server_is_reachable(url("http://127.0.0.1:" + std::to_string(refusing.port())),
                                         recorder.real_resolver(), recorder.real_connector()));
  // Exactly one attempt, on the refusing port, and exactly one error whose message mentions the
  // refusal.
  EXPECT_EQ(recorder.connected, std::vector<std::string>{refusing.address().to_string()});
  ASSERT_EQ(recorder.errors.size(), 1u);
  EXPECT_NE(recorder.errors[0].find("refused"), std::string::npos) << recorder.errors[0];
}

// Real connects against canned address orders show the probe carrying on past a refusal and
// stopping at the first acceptance.
TEST(ShellReachabilityProbeTest, StopsAtTheFirstLoopbackAddressThatAccepts) {
  const LoopbackSocket listener(true);
  const LoopbackSocket refusing(false);
  const struct {
    const char* name;
    std::vector<weft::SocketAddress> addresses;
    std::vector<std::string> expected_connected;
  } cases[] = {
      {"accepting first", {listener.address(), refusing.address()}, {listener.address().to_string()}},
      {"refusing first", {refusing.address(), listener.address()},
       {refusing.address().to_string(), listener.address().to_string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // The host only reaches the canned resolver, so no name server is asked about it.
    EXPECT_TRUE(wexo::server_is_reachable(url("https://app.example"), recorder.resolver(c.addresses),
                                          recorder.real_connector()));
    EXPECT_EQ(recorder.connected, c.expected_connected);
  }
}

TEST(ShellReachabilityProbeTest, NameThatDoesNotResolveIsNotReachable) {
  // The system resolver rejects a label over 63 bytes without asking a name server.
  const std::string host = std::string(64, 'a') + ".invalid";
  Recorder recorder;
  EXPECT_FALSE(wexo::server_is_reachable(url("https://" + host), recorder.real_resolver(), recorder.real_connector()));
  // The name is asked for once with the https default port, and no connect follows a failed
  // resolution.
  EXPECT_EQ(recorder.resolved, std::vector<std::string>{host + " 443"});
  EXPECT_TRUE(recorder.connected.empty());
}

// The offline page lives on the local asset scheme at localhost, path /index.html, with no port,
// query or fragment.
TEST(ShellReachabilityProbeTest, OfflinePageUrlNamesTheEmbeddedPage) {
  const auto page = weft::parse_url(wexo::offline_page_url);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->scheme(), weft::local_asset_scheme);
  EXPECT_EQ(page->host(), "localhost");
  EXPECT_EQ(page->port(), std::nullopt);
  EXPECT_EQ(page->path(), "/index.html");
  EXPECT_EQ(page->query(), std::nullopt);
  EXPECT_EQ(page->fragment(), std::nullopt);
}

}  // namespace
