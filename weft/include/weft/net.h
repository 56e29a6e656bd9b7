// Name resolution and TCP reachability checks: a connection is opened and
// closed at once, nothing is sent.
#pragma once

#include "weft/result.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// An IPv4 or IPv6 socket address (address and port).
class SocketAddress {
 public:
  // Copies at most sizeof(sockaddr_storage) bytes of `address`.
  SocketAddress(const sockaddr* address, socklen_t length);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }
  int family() const { return storage_.ss_family; }

  // "127.0.0.1:80" or "[::1]:443".
  std::string to_string() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

// The host's IPv4 and IPv6 addresses for a stream connection on `port`, in the
// resolver's order; answers of other families are skipped. Blocks for as long
// as the system resolver takes.
Result<std::vector<SocketAddress>> resolve_host(const std::string& host, std::uint16_t port);

// Opens a TCP connection to `address` and closes it at once, sending nothing.
// Fails when the connection is refused or unreachable, or when it is not
// established within `limit` (the error then reads "Connection timed out").
Result<void> tcp_connect_timeout(const SocketAddress& address, std::chrono::milliseconds limit);

// `text` as an IPv4 address when it is four decimal numbers 0-255 joined by dots
// ("127.0.0.1"; no leading zeros, nothing else), with `port`; nothing otherwise.
std::optional<SocketAddress> parse_ipv4_literal(std::string_view text, std::uint16_t port);

}  // namespace weft
