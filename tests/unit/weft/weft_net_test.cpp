// Name resolution and TCP connection checks, against sockets on loopback only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "weft/net.h"

namespace {

using namespace std::chrono_literals;

// A TCP socket bound to a free loopback port; listening when `backlog` is given.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int family = AF_INET, std::optional<int> backlog = std::nullopt)
      : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0 &&
             (!backlog || ::listen(fd_, *backlog) == 0);
    if (bound_) address_.emplace(reinterpret_cast<sockaddr*>(&storage), length);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { ::close(fd_); }

  bool bound() const { return bound_; }
  int fd() const { return fd_; }
  const weft::SocketAddress& address() const { return *address_; }

 private:
  int fd_;
  bool bound_ = false;
  std::optional<weft::SocketAddress> address_;
};

std::uint16_t port_of(const weft::SocketAddress& address) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(address.get())->sin_port);
}

TEST(WeftNetTest, ParsesOnlyPlainDottedDecimalIpv4) {
  const struct {
    const char* text;
    const char* address;  // nullptr: not a literal
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:8080"},
      {"0.0.0.0", "0.0.0.0:8080"},
      {"255.255.255.255", "255.255.255.255:8080"},
      {"10.20.30.40", "10.20.30.40:8080"},
      {"256.0.0.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1..2.3", nullptr},
      {"1.2.3.4.", nullptr},
      {"01.2.3.4", nullptr},
      {"1000.1.1.1", nullptr},
      {"1.2.3.4 ", nullptr},
      {"-1.2.3.4", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"", nullptr},
      {"localhost", nullptr},
      {"[::1]", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = weft::parse_ipv4_literal(c.text, 8080);
    if (c.address == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->to_string(), c.address);
      EXPECT_EQ(parsed->family(), AF_INET);
    }
  }
}

TEST(WeftNetTest, ResolvesLocalhostToIpAddressesWithThePort) {
  const auto addresses = weft::resolve_host("localhost", 4321);
  ASSERT_TRUE(addresses) << addresses.error().message;
  ASSERT_FALSE(addresses->empty());
  std::vector<std::string> texts;
  for (const weft::SocketAddress& address : *addresses) {
    EXPECT_TRUE(address.family() == AF_INET || address.family() == AF_INET6) << address.to_string();
    EXPECT_EQ(port_of(address), 4321) << address.to_string();
    texts.push_back(address.to_string());
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1:4321"), texts.end());
}

TEST(WeftNetTest, ResolverErrorIsAnErrorValue) {
  // A label longer than 63 bytes cannot be put into a query, so the resolver
  // fails without sending anything to a name server.
  const auto addresses = weft::resolve_host(std::string(64, 'a') + ".invalid", 443);
  ASSERT_FALSE(addresses);
  EXPECT_NE(addresses.error().message.find("cannot resolve"), std::string::npos);
}

TEST(WeftNetTest, ConnectsToAListenerAndClosesAtOnceSendingNothing) {
  for (int family : {AF_INET, AF_INET6}) {
    LoopbackSocket listener(family, 8);
    if (!listener.bound()) {
      ADD_FAILURE() << "no loopback listener for family " << family;
      continue;
    }
    const auto connected = weft::tcp_connect_timeout(listener.address(), 5s);
    ASSERT_TRUE(connected) << listener.address().to_string() << ": " << connected.error().message;

    const int accepted = ::accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    timeval wait{5, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0) << "expected end of stream, no data";
    ::close(accepted);
  }
}

TEST(WeftNetTest, RefusedConnectionIsAnError) {
  const LoopbackSocket bound_not_listening;
  ASSERT_TRUE(bound_not_listening.bound());
  const auto connected = weft::tcp_connect_timeout(bound_not_listening.address(), 5s);
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().message.find("refused"), std::string::npos) << connected.error().message;
}

TEST(WeftNetTest, HandshakeThatNeverCompletesTimesOut) {
  // Linux drops a SYN while the listener's accept queue is full, so filling the
  // queue of a listener that never accepts leaves the next connect unanswered.
  const LoopbackSocket listener(AF_INET, 0);
  ASSERT_TRUE(listener.bound());
  std::deque<LoopbackSocket> fillers;
  for (int i = 0; i < 8; ++i) {
    const LoopbackSocket& filler = fillers.emplace_back();
    timeval wait{0, 200'000};
    ::setsockopt(filler.fd(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(filler.fd(), listener.address().get(), listener.address().length()) != 0) break;
  }

  const auto connected = weft::tcp_connect_timeout(listener.address(), 200ms);
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().message.find("timed out"), std::string::npos) << connected.error().message;
}

}  // namespace
