// The URL parser on untrusted text, alone, against a base, and through the
// setters. Whatever it accepts must serialise to a text that parses back to
// the same URL.
//
// Input: lines. The first is the URL; the second, if any, its base; the third
// and fourth, if any, values for the path and query setters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/url.h"

namespace {

std::vector<std::string_view> split_lines(std::string_view text, std::size_t most) {
  std::vector<std::string_view> lines;
  while (lines.size() + 1 < most) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  lines.push_back(text);
  return lines;
}

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void expect_round_trip(const weft::Url& url) {
  const weft::Result<weft::Url> again = weft::parse_url(url.href());
  if (!again) fail("serialisation does not parse", url.href());
  if (again->href() != url.href()) fail("serialisation parses to another URL", url.href());
}

void edit_and_check(const weft::Url& url, std::string_view path, std::optional<std::string_view> query) {
  const weft::Url with_path = weft::edit_url(url, [&](weft::UrlEditor& editor) { editor.set_path(path); });
  expect_round_trip(with_path);
  if (with_path.query() != url.query() || with_path.fragment() != url.fragment()) {
    fail("the path setter changed the query or fragment", with_path.href());
  }
  const weft::Url with_query = weft::edit_url(url, [&](weft::UrlEditor& editor) { editor.set_query(query); });
  expect_round_trip(with_query);
  if (with_query.query().has_value() != query.has_value()) fail("the query setter lost the query", with_query.href());
  if (with_query.path() != url.path() || with_query.fragment() != url.fragment()) {
    fail("the query setter changed the path or fragment", with_query.href());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> lines =
      split_lines(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  const std::string_view path = lines.size() > 2 ? lines[2] : std::string_view("/p");
  const std::optional<std::string_view> query = lines.size() > 3 ? std::optional(lines[3]) : std::nullopt;

  const weft::Result<weft::Url> url = weft::parse_url(lines[0]);
  if (url) {
    expect_round_trip(*url);
    edit_and_check(*url, path, query);
  }
  if (lines.size() > 1) {
    const weft::Result<weft::Url> base = weft::parse_url(lines[1]);
    if (base) {
      const weft::Result<weft::Url> resolved = weft::parse_url(lines[0], *base);
      if (resolved) {
        expect_round_trip(*resolved);
        edit_and_check(*resolved, path, query);
      }
    }
  }
  return 0;
}
