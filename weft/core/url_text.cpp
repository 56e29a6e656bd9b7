/*
 * Percent-encodes, percent-decodes and repairs UTF-8 in byte strings for the URL code. Each encode
 * set is a fixed list of printable ASCII bytes plus every byte outside 0x20–0x7E. percent_encode
 * runs percent_encode_byte over each byte, percent_decode undoes only well-formed escapes, and
 * utf8_replace_invalid decodes byte by byte, carrying a partial code point from one iteration to
 * the next.
 */
#include "url_text.h"

#include "text.h"

#include <cstdint>
#include <string_view>

namespace weft::url_detail {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool contains(std::string_view set, unsigned char byte) {
  return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Bytes above 0x7E include DEL and every byte of a multi-byte UTF-8 sequence, so all of them are
  // escaped in any set.
  if (byte < 0x20 || byte > 0x7E) return true;  // the C0 control set is in every set
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return contains(" \"<>`", byte);
    case EncodeSet::Query:
      return contains(" \"#<>", byte);
    case EncodeSet::SpecialQuery:
      return contains(" \"#<>'", byte);
    case EncodeSet::Path:
      return contains(" \"#<>?^`{}", byte);
    case EncodeSet::Userinfo:
      return contains(" \"#<>?^`{}/:;=@[\\]|", byte);
  }
  // Reached only for a value outside the enumerators; such a set escapes every byte.
  return true;
}

void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out += static_cast<char>(byte);
    return;
  }
  out += '%';
  // The high nibble picks the first digit, so 0xC3 becomes "%C3".
  out += kHexUpper[byte >> 4];
  out += kHexUpper[byte & 0x0F];
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) percent_encode_byte(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' needs two hex digits after it: "%2F" decodes to '/', while "%zz" or a trailing "%4" is
    // copied unchanged.
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::uint32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte < 0x80) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // The allowed range of the first continuation byte narrows after E0, ED, F0 and F4. This
        // rules out overlong forms, surrogates and code points above U+10FFFF, and the range
        // widens back to 80–BF once that byte is read.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        text::append_utf8(out, kReplacement);
      }
      continue;
    }
    // A byte outside the expected range ends the sequence with one U+FFFD, so E2 82 41 gives
    // U+FFFD and then 'A'.
    if (byte < lower || byte > upper) {
      // The sequence so far is invalid; this byte starts afresh.
      code_point = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      text::append_utf8(out, kReplacement);
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      text::append_utf8(out, code_point);
      code_point = 0;
      needed = 0;
      seen = 0;
    }
  }
  // A sequence cut off by the end of input yields a single U+FFFD.
  if (needed != 0) text::append_utf8(out, kReplacement);
  return out;
}

}  // namespace weft::url_detail
