/*
 * Wraps raw socket addresses and offers name resolution, a timed TCP reachability check and a
 * strict dotted IPv4 parser. resolve_host and parse_ipv4_literal both produce SocketAddress
 * values, which tcp_connect_timeout takes. System failures become Error values carrying strerror
 * text. The connect runs non-blocking, and its completion is awaited with poll against a
 * steady-clock deadline.
 */
#include "weft/net.h"

#include "file_descriptor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace weft {
namespace {

Error system_error(const char* what, int error_number) {
  return Error{std::string(what) + ": " + std::strerror(error_number)};
}

// Waits until `fd` is writable, retrying after signals until `deadline`.
// Returns 0 when writable, else an errno value.
int wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps a remaining 0.4 ms from becoming a zero-millisecond poll that returns at
    // once, and the clamp to INT_MAX is there because poll takes an int; a poll timeout (ready ==
    // 0) loops back and is then reported as ETIMEDOUT.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return ETIMEDOUT;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(remaining.count(), INT_MAX)));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

SocketAddress::SocketAddress(const sockaddr* address, socklen_t length)
    : length_(std::min<socklen_t>(length, sizeof storage_)) {
  std::memcpy(&storage_, address, length_);
}

std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage_);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return "<address family " + std::to_string(family()) + ">";
}

Result<std::vector<SocketAddress>> resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answers = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &answers);
  if (status != 0) {
    if (status == EAI_SYSTEM) return system_error(("cannot resolve " + host).c_str(), errno);
    return Error{"cannot resolve " + host + ": " + ::gai_strerror(status)};
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
    // Only IPv4 and IPv6 answers are kept, so a successful lookup can still yield an empty list.
    if (answer->ai_family == AF_INET || answer->ai_family == AF_INET6) {
      addresses.emplace_back(answer->ai_addr, answer->ai_addrlen);
    }
  }
  ::freeaddrinfo(answers);
  return addresses;
}

Result<void> tcp_connect_timeout(const SocketAddress& address, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  FileDescriptor connection(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return system_error("socket", errno);

  // A non-blocking connect interrupted by a signal goes on in the background
  // just as one in progress does; both are finished by waiting for writability.
  if (::connect(connection.get(), address.get(), address.length()) == 0) return success();
  if (errno != EINPROGRESS && errno != EINTR) return system_error("connect", errno);

  // A successful wait only means the attempt finished; SO_ERROR then tells whether it connected or
  // why not. The socket is not handed back: the result only reports whether a connection could be
  // made within the limit.
  if (const int failure = wait_writable(connection.get(), deadline); failure != 0) return system_error("connect", failure);
  int socket_error = 0;
  socklen_t size = sizeof socket_error;
  if (::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &socket_error, &size) != 0) return system_error("getsockopt", errno);
  if (socket_error != 0) return system_error("connect", socket_error);
  return success();
}

std::optional<SocketAddress> parse_ipv4_literal(std::string_view text, std::uint16_t port) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned number = 0;
    // Reading up to four digits lets a four-digit part be seen and rejected below, and it also
    // keeps number at or under 9999.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      number = number * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    value = value << 8 | number;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;

  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(value);
  return SocketAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
}

}  // namespace weft
