// At launch, checks whether the server accepts a TCP connection at all and, when
// it does not, shows the offline page in the main window instead of a failed load.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/net.h"
#include "weft/result.h"
#include "weft/url.h"
#include "weft/window.h"

namespace wexo {

// The embedded offline page, served under the local asset scheme.
inline constexpr std::string_view offline_page_url = "weft://localhost/index.html";

// How long one address of the server may take to accept the connection.
inline constexpr std::chrono::milliseconds server_connect_limit{5000};

using Connector = std::function<weft::Result<void>(const weft::SocketAddress&, std::chrono::milliseconds)>;
using Resolver = std::function<weft::Result<std::vector<weft::SocketAddress>>(const std::string&, std::uint16_t)>;

// True when some address of the server accepts a TCP connection within
// `server_connect_limit`, tried one after another in the resolver's order. No host,
// no port, a resolver error, no address, or every attempt failing: false.
bool server_is_reachable(const weft::Url& server_url, const Resolver& resolve = weft::resolve_host,
                         const Connector& connect = weft::tcp_connect_timeout);

// Loads the offline page into the main web view when the server is not reachable.
// Blocks on name resolution and connection attempts: never call it on the main thread.
void probe_server_reachability(weft::Webview main_webview, const weft::Url& server_url);

// The body of the probe's own detached thread.
void probe_server_reachability_thread(weft::Webview main_webview, weft::Url server_url);

}  // namespace wexo
