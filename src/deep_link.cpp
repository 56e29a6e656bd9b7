/*
 * Turns deep links into sign-in completions. read_deep_link_payload turns an event payload, a JSON
 * array of strings, into parsed URLs. sign_in_code accepts a link only if it has the given scheme,
 * the host "auth" and a valid first "code" pair. completion_url builds the server page that
 * carries the code, and handle_deep_links loads that page in the main web view and brings the
 * window forward. handle_deep_link_event chains the payload reader into handle_deep_links, and the
 * only state involved is the DeepLinkContext passed in.
 */
#include "deep_link.h"

#include <algorithm>

#include "setup.h"
#include "weft/json_reader.h"
#include "weft/window.h"

namespace wexo {

namespace {

constexpr std::string_view sign_in_host = "auth";
constexpr std::string_view code_name = "code";
constexpr std::string_view completion_path = "/login/desktop/complete";
constexpr std::size_t max_code_length = 128;

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_valid_code(std::string_view code) {
  // "abc-_9" passes. An empty string fails on emptiness, 129 bytes fail on length, and "a.b" or
  // any non-ASCII byte fails the character test.
  return !code.empty() && code.size() <= max_code_length && std::all_of(code.begin(), code.end(), is_code_character);
}

}  // namespace

bool is_deep_link_scheme(const weft::Url& url, std::string_view scheme) { return url.scheme() == scheme; }

std::optional<std::string> sign_in_code(const weft::Url& link, std::string_view scheme) {
  if (!is_deep_link_scheme(link, scheme)) return std::nullopt;
  const weft::UrlParts parts = weft::read_url_parts(link);
  if (!parts.host || *parts.host != sign_in_host) return std::nullopt;
  // A missing or empty query is refused before any decoding.
  if (!parts.query || parts.query->empty()) return std::nullopt;

  // The character check runs on decoded values, so a percent-escaped letter counts as that letter.
  const auto pairs = weft::decode_query_pairs(*parts.query);
  const auto first_code =
      std::find_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == code_name; });
  // Only the first "code" pair decides; a later valid one does not rescue an invalid first.
  if (first_code == pairs.end() || !is_valid_code(first_code->second)) return std::nullopt;
  return first_code->second;
}

// Passes start on to append_form_pair, which decides whether a "&" goes before the pair.
void append_code_query_pair(std::string& query, std::size_t start, std::string_view code) {
  weft::append_form_pair(query, start, code_name, code);
}

weft::Url completion_url(const weft::Url& server_url, std::string_view code) {
  std::string query;
  append_code_query_pair(query, 0, code);
  // Only the path and query are set. The server URL's scheme, host and fragment are kept, and any
  // query it had is replaced by the single code pair.
  return weft::edit_url(server_url, [&](weft::UrlEditor& editor) {
    editor.set_path(completion_path);
    editor.set_query(query);
  });
}

std::optional<std::vector<weft::Url>> read_deep_link_payload(std::string_view payload) {
  weft::JsonReader reader(payload);
  auto texts = weft::read_string_list(reader);
  // Text left after the array rejects the whole payload, as does anything that is not an array of
  // strings.
  if (!texts || !reader.end_of_text()) return std::nullopt;
  std::vector<weft::Url> links;
  links.reserve(texts.value().size());
  for (const std::string& text : texts.value()) {
    auto link = weft::parse_url(text);
    // One string that does not parse drops the whole list, including earlier links that did parse.
    if (!link) return std::nullopt;
    links.push_back(std::move(link.value()));
  }
  return links;
}

void handle_deep_links(const DeepLinkContext& context, const std::vector<weft::Url>& links) {
  for (const weft::Url& link : links) {
    const auto code = sign_in_code(link, context.scheme);
    if (!code) continue;
    const auto main_view = find_main_view(context.app);
    // A missing main view skips only this link; later links are still tried.
    if (!main_view) continue;
    // Each step is tried even when an earlier one failed: the window may still come forward.
    (void)weft::load_url(main_view->webview, completion_url(context.server_url, *code));
    (void)weft::unminimize_window(main_view->window);
    (void)weft::show_window(main_view->window);
    (void)weft::focus_window(main_view->window);
  }
}

void handle_deep_link_event(const DeepLinkContext& context, const std::string& payload) {
  const auto links = read_deep_link_payload(payload);
  if (!links) return;
  handle_deep_links(context, *links);
}

}  // namespace wexo
