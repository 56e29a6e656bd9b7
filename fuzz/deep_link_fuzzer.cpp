// Deep links from other programs: the event payload reader and the sign-in
// code reader on untrusted text. Every code read is one the server may get,
// and the completion URL carries exactly that code.
//
// The input is read both as an event payload and as a single link.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deep_link.h"

namespace {

constexpr std::string_view scheme = "viduroded";

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void check_link(const weft::Url& link) {
  static const weft::Url server = weft::parse_url("https://app.example").value();
  const std::optional<std::string> code = wexo::sign_in_code(link, scheme);
  if (!code) return;
  if (code->empty() || code->size() > 128) fail("code of a refused length", *code);
  for (const char c : *code) {
    if (!is_code_character(c)) fail("code with a refused character", *code);
  }
  const weft::Url completion = wexo::completion_url(server, *code);
  if (completion.path() != "/login/desktop/complete") fail("completion URL with another path", completion.href());
  const auto query = completion.query();
  if (!query) fail("completion URL without a query", completion.href());
  const std::vector<std::pair<std::string, std::string>> pairs = weft::decode_query_pairs(*query);
  if (pairs.size() != 1 || pairs[0].first != "code" || pairs[0].second != *code) {
    fail("completion URL does not carry the code alone", completion.href());
  }
  const weft::Result<weft::Url> again = weft::parse_url(completion.href());
  if (!again || again->href() != completion.href()) fail("completion URL does not parse back", completion.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto links = wexo::read_deep_link_payload(text)) {
    for (const weft::Url& link : *links) check_link(link);
  }
  if (const weft::Result<weft::Url> link = weft::parse_url(text)) check_link(*link);
  return 0;
}
