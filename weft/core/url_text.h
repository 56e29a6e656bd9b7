// Byte-level text helpers shared by the URL parser, the host parser and the
// form-urlencoded helpers. The parser works on UTF-8 bytes: every percent-encode
// set contains all non-ASCII code points, so encoding each byte of a code point
// gives the same text as encoding the code point.
#pragma once

#include <string>
#include <string_view>

namespace weft::url_detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends `byte`, as "%XX" when it is in `set`.
void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);
// Replaces each '%' followed by two hex digits by that byte; other '%' stay.
std::string percent_decode(std::string_view bytes);
// The Encoding Standard's UTF-8 decode: each invalid sequence becomes U+FFFD,
// written back as UTF-8.
std::string utf8_replace_invalid(std::string_view bytes);

}  // namespace weft::url_detail
