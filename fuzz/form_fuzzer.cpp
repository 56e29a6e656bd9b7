// The application/x-www-form-urlencoded decoder and encoder on untrusted text:
// whatever pairs the decoder reads, encoding them and decoding again gives the
// same pairs; encoding text of valid UTF-8 and decoding it gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text.h"
#include "weft/url.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto pairs = weft::decode_query_pairs(text);
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!weft::text::is_valid_utf8(name) || !weft::text::is_valid_utf8(value)) fail("decoded to invalid UTF-8", text);
    weft::append_form_pair(query, 0, name, value);
  }
  if (weft::decode_query_pairs(query) != pairs) fail("decode(encode(pairs)) differs from the pairs", text);

  const std::string encoded = weft::form_urlencode(text);
  for (const char c : encoded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || std::string_view("&=#? ").find(c) != std::string_view::npos) {
      fail("encoding left a byte that needs escaping", encoded);
    }
  }
  if (weft::text::is_valid_utf8(text)) {
    const auto decoded = weft::decode_query_pairs("=" + encoded);
    if (decoded.size() != 1 || !decoded[0].first.empty() || decoded[0].second != text) {
      fail("decode(encode(text)) differs from the text", text);
    }
  }
  return 0;
}
