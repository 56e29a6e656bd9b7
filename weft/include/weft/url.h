// URLs parsed by the WHATWG URL Standard's basic URL parser, as a browser engine
// parses them, plus the application/x-www-form-urlencoded helpers of the same
// standard. Input is untrusted (deep links from other programs): every fault is
// an error value, and the parser uses no recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "weft/result.h"

namespace weft {

namespace url_detail {
class Parser;
}

class UrlEditor;

// A parsed URL. Only the parser makes one, so every Url is valid; it is a value
// (copies are independent) and its accessors view into it.
class Url {
 public:
  const std::string& href() const { return href_; }
  // Always lower case, without the ':'.
  std::string_view scheme() const { return scheme_; }
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  // True whenever the host is not null, including the empty host of "file:///x".
  bool has_host() const { return host_.has_value(); }
  // The serialised host ("[::1]" for IPv6); "" when there is none.
  std::string_view host() const { return host_ ? std::string_view(*host_) : std::string_view(); }
  // The explicit port; a scheme's default port is never kept.
  std::optional<std::uint16_t> port() const { return port_; }
  // "/a/b", or the opaque path of URLs such as "mailto:x@y".
  std::string_view path() const { return path_; }
  // Without the '?': nullopt when there is no query, "" when it is empty.
  std::optional<std::string_view> query() const;
  // Without the '#'.
  std::optional<std::string_view> fragment() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class url_detail::Parser;
  friend class UrlEditor;

  Url() = default;
  // Rebuilds path_ and href_ from the components.
  void serialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_segments_;  // unused when opaque_path_
  std::string path_;                        // the serialised path (or the opaque path)
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// Parses an absolute URL.
Result<Url> parse_url(std::string_view input);
// Parses `input` relative to `base`.
Result<Url> parse_url(std::string_view input, const Url& base);

struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
UrlParts read_url_parts(const Url& url);

// The default port of a special scheme, compared exactly: http and ws 80,
// https and wss 443, ftp 21; nothing for any other scheme.
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);

// Changes the copy of a URL that edit_url hands out.
class UrlEditor {
 public:
  explicit UrlEditor(Url& url) : url_(url) {}

  // The standard's pathname setter: the value is percent-encoded with the path
  // set ('?' and '#' included) and dot segments are resolved; a URL with an
  // opaque path is left unchanged.
  void set_path(std::string_view path);
  // The standard's search setter, given the value without its '?': the value is
  // percent-encoded with the (special-)query set ('#' included); "" leaves an
  // empty query ("...?"), nullopt removes the query. The fragment stays.
  void set_query(std::optional<std::string_view> query);

 private:
  Url& url_;
};
Url edit_url(const Url& url, const std::function<void(UrlEditor&)>& edit);

// application/x-www-form-urlencoded parsing: splits at '&', skips empty pieces,
// splits each piece at its first '=', turns '+' into ' ', percent-decodes (a '%'
// not followed by two hex digits stays) and reads the bytes as UTF-8, each
// invalid sequence replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view query);
// The byte serializer: A-Z a-z 0-9 * - . _ unchanged, 0x20 -> '+', every other
// byte -> %XX with upper-case hex.
std::string form_urlencode(std::string_view bytes);
// Appends "name=value" (both form-urlencoded) to `query`, preceded by '&' when
// query.size() > start, i.e. when a pair already follows the query's start.
void append_form_pair(std::string& query, std::size_t start, std::string_view name,
                      std::string_view value);

}  // namespace weft
