// Remote URL patterns: which server pages a capability covers.
#include <cctype>
#include <string>

#include "weft/acl.h"

namespace weft {
namespace {

Error pattern_error(std::string_view text, const char* why) {
  std::string message = "invalid remote URL pattern \"";
  message.append(text).append("\": ").append(why);
  return Error{std::move(message)};
}

bool is_valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (const char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// "1" to "65535" in decimal digits.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<RemoteUrlPattern> compile_remote_url_pattern(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return pattern_error(text, "no scheme");
  const std::string_view scheme = text.substr(0, scheme_end);
  if (!is_valid_scheme(scheme)) return pattern_error(text, "invalid scheme");

  const std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find('/');
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path = authority_end == std::string_view::npos ? "/" : rest.substr(authority_end);
  if (authority.find_first_of("@?#") != std::string_view::npos) return pattern_error(text, "invalid host");

  // An IPv6 literal keeps its brackets, as parsed URLs give it.
  const std::size_t host_end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  if (host_end == 0) return pattern_error(text, "invalid host");
  const std::string_view host = authority.substr(0, host_end);
  if (host.empty()) return pattern_error(text, "empty host");
  if (host.find_first_of("*?") != std::string_view::npos) return pattern_error(text, "wildcard in host");

  std::optional<std::uint16_t> port;
  if (host_end < authority.size()) {
    if (authority[host_end] != ':') return pattern_error(text, "invalid host");
    port = parse_port(authority.substr(host_end + 1));
    if (!port) return pattern_error(text, "invalid port");
  }

  // The URL parser decides what makes a host; the pattern keeps the host as
  // written, so one that the parser would rewrite (capitals) never matches.
  std::string probe(scheme);
  probe.append("://").append(authority).append("/");
  const Result<Url> parsed = parse_url(probe);
  if (!parsed.ok() || !parsed->has_host() || parsed->host().empty()) return pattern_error(text, "invalid host");

  Result<Glob> path_glob = compile_glob(path);
  if (!path_glob.ok()) return pattern_error(text, "invalid path");

  return RemoteUrlPattern(std::string(text), std::string(scheme), std::string(host), port,
                          std::move(path_glob).value());
}

bool RemoteUrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_ || !url.has_host() || url.host() != host_) return false;
  // A pattern that names a port matches that port only (a URL's absent port is
  // its scheme's default); one that names none leaves the port open, as host
  // allow-lists do.
  if (port_) {
    const std::optional<std::uint16_t> url_port = url.port() ? url.port() : default_port_for_scheme(url.scheme());
    if (url_port != port_) return false;
  }
  return path_.matches(url.path());
}

}  // namespace weft
