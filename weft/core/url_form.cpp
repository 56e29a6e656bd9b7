// The URL Standard's application/x-www-form-urlencoded parser and byte serializer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url_text.h"
#include "weft/url.h"

namespace weft {

namespace {

// Pluses become spaces before percent-decoding, so an encoded plus survives: "a+b%2B" yields "a
// b+". Bytes that are not valid UTF-8 after decoding are replaced rather than rejected.
std::string decode_form_component(std::string_view text) {
  std::string bytes(text);
  for (char& c : bytes) {
    if (c == '+') c = ' ';
  }
  return url_detail::utf8_replace_invalid(url_detail::percent_decode(bytes));
}

// Bytes that form_urlencode copies unchanged; every other byte except the space is
// percent-encoded.
bool is_form_safe(char c) {
  return url_detail::is_ascii_alpha(c) || url_detail::is_ascii_digit(c) || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The <= lets a piece after a trailing "&" be visited; empty pieces from "&&" or an empty query
  // are skipped, so "a=1&&b" gives two pairs.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c", and a piece with no "="
    // is all name with an empty value.
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return pairs;
}

std::string form_urlencode(std::string_view bytes) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (is_form_safe(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHexUpper[byte >> 4];
      out += kHexUpper[byte & 0x0F];
    }
  }
  return out;
}

void append_form_pair(std::string& query, std::size_t start, std::string_view name,
                      std::string_view value) {
  // A separator is added only once the query is longer than start, so the first pair after start
  // gets none.
  if (query.size() > start) query += '&';
  query += form_urlencode(name);
  query += '=';
  query += form_urlencode(value);
}

}  // namespace weft
