/*
 * Holds UTF-8 helpers and a number formatter. is_valid_utf8 checks a byte string one sequence at a
 * time, using the lead byte's length and the allowed range of the second byte. append_utf8 writes
 * one code point as one to four bytes. format_float reshapes the shortest scientific form from
 * std::to_chars into plain or exponent notation.
 */
#include "text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace weft::text {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence length, and the range of the second byte that rules out
    // overlong forms, surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      return false;
    }
    // Checks that the whole sequence fits before any of its bytes are read, so a lead byte near
    // the end fails here.
    if (bytes.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < second_low || second > second_high) return false;
    // The second byte was range-checked above, so only the third and fourth bytes are tested as
    // continuation bytes.
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  // The byte count follows the code point: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string format_float(double value) {
  // Zero keeps its sign, so -0.0 prints as "-0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Written as their names: there are no digits to place around a point.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // cannot happen: the buffer fits every finite double
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  std::size_t at = 0;
  if (scientific[0] == '-') {
    out += '-';
    at = 1;
  }
  const std::size_t exponent_mark = scientific.find('e');
  std::string digits;
  for (std::size_t i = at; i < exponent_mark; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(exponent_mark + 1);
  // std::from_chars does not accept a leading '+', so it is skipped: "e+02" reads as 2 and "e-07"
  // as -7.
  std::from_chars(exponent_text.data() + (exponent_text[0] == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  // value = 0.digits * 10^point
  const int length = static_cast<int>(digits.size());
  // Traces: 123.45 is "1.2345e+02", with digits "12345" and point 3, giving "123.45"; 2.0 gives
  // digits "2" and point 1, padded to "2.0"; 0.001 gives point -2 and "0.001"; 1.5e-7 gives point
  // -6 and "1.5e-7".
  const int point = exponent + 1;
  if (point >= length && point <= 16) {
    out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    // Outside the plain range one digit stays before the point: 1e20 has point 21 and prints as
    // "1e20".
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

}  // namespace weft::text
