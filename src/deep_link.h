// Desktop sign-in through deep links: the browser hands a sign-in code back as
// "<scheme>://auth?code=<code>", and the shell loads the server's completion
// page with that code in the main window and brings the window forward.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/app.h"
#include "weft/url.h"

namespace wexo {

inline constexpr const char* deep_link_event = "deep-link://new-url";

// Built once by setup; used for the launch links, then owned by the event listener.
struct DeepLinkContext {
  weft::App app;
  std::string scheme;    // the accepted deep-link scheme, compared byte for byte
  weft::Url server_url;  // the base of the completion URL
};

// Whether the URL has the deep-link scheme `scheme`: its parsed (lower-case)
// scheme, byte for byte.
bool is_deep_link_scheme(const weft::Url& url, std::string_view scheme);

// The code that `link` carries when it is an accepted sign-in link of `scheme`:
// that scheme, the host "auth", and a first "code" pair of 1 to 128 bytes of
// ASCII letters, digits, "-" and "_".
std::optional<std::string> sign_in_code(const weft::Url& link, std::string_view scheme);

// The server's completion page for the code: the server URL with the path
// "/login/desktop/complete" and the single query pair "code"; its fragment stays.
weft::Url completion_url(const weft::Url& server_url, std::string_view code);

// The URLs of an event's payload, in order: a JSON array of strings that all
// parse as URLs, and nothing else. Nothing when any of it fails.
std::optional<std::vector<weft::Url>> read_deep_link_payload(std::string_view payload);

// Appends the pair "code=<value>" (form-urlencoded) to the query being built,
// after "&" when a pair already follows `start`.
void append_code_query_pair(std::string& query, std::size_t start, std::string_view code);

// Completes the sign-in of each accepted link, in order; other links are skipped. Main thread.
void handle_deep_links(const DeepLinkContext& context, const std::vector<weft::Url>& links);

// The listener of "deep-link://new-url": a payload that cannot be read is dropped whole. Main thread.
void handle_deep_link_event(const DeepLinkContext& context, const std::string& payload);

}  // namespace wexo
