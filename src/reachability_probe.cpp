/*
 * Checks at launch whether the server accepts a TCP connection, and loads the offline page when it
 * does not. server_is_reachable resolves the host, unless it is an IPv4 literal, and tries each
 * address in turn, using weft's resolver and connector by default. The probe functions block on
 * this work and run on a detached thread started by setup.
 */
#include "reachability_probe.h"

#include "weft/fatal.h"

#include <utility>

namespace wexo {
namespace {

// The URL serialises an IPv6 host in brackets; the resolver wants the bare address.
std::string resolvable_host(std::string_view host) {
  // For example, "[::1]" becomes "::1"; a lone "[" or a plain name passes unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

weft::Result<std::vector<weft::SocketAddress>> server_addresses(std::string_view host, std::uint16_t port,
                                                                const Resolver& resolve) {
  if (auto literal = weft::parse_ipv4_literal(host, port)) return std::vector<weft::SocketAddress>{*literal};
  return resolve(resolvable_host(host), port);
}

}  // namespace

bool server_is_reachable(const weft::Url& server_url, const Resolver& resolve, const Connector& connect) {
  if (!server_url.has_host()) return false;
  // An explicit port wins; otherwise the scheme's default applies, such as 443 for https. A scheme
  // with no default gives false.
  const std::optional<std::uint16_t> port = server_url.port() ? server_url.port() : weft::default_port_for_scheme(server_url.scheme());
  if (!port) return false;

  const auto addresses = server_addresses(server_url.host(), *port, resolve);
  if (!addresses) return false;
  for (const weft::SocketAddress& address : *addresses) {
    if (connect(address, server_connect_limit)) return true;
  }
  return false;
}

void probe_server_reachability(weft::Webview main_webview, const weft::Url& server_url) {
  if (server_is_reachable(server_url)) return;

  const auto offline_page = weft::parse_url(offline_page_url);
  if (!offline_page) weft::fatal("valid url");
  // A failed request leaves the main view with whatever the server load left.
  (void)weft::load_url(main_webview, *offline_page);
}

void probe_server_reachability_thread(weft::Webview main_webview, weft::Url server_url) {
  probe_server_reachability(std::move(main_webview), server_url);
}

}  // namespace wexo
