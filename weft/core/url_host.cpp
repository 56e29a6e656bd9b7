/*
 * Turns the host part of a URL into its serialised form, returning an Error with a message on
 * failure. Input in brackets is parsed as eight 16-bit IPv6 pieces and written back with the
 * longest zero run shortened. Opaque hosts are only checked for forbidden code points and
 * percent-encoded. Other hosts are percent-decoded and mapped to ASCII, either by lower-casing or
 * through one shared ICU UTS #46 handle created on first use. If the last label then looks
 * numeric, the whole host is parsed again as IPv4 and written in dotted decimal.
 */
#include "url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "url_text.h"

namespace weft::url_detail {

namespace {

// Returned by the reader past the end of input; it differs from every byte because bytes are read
// as unsigned char (0 to 255).
constexpr int kEof = -1;

Error invalid_ipv4() { return Error{"invalid IPv4 address"}; }
Error invalid_ipv6() { return Error{"invalid IPv6 address"}; }
Error invalid_domain_character() { return Error{"invalid domain character"}; }
Error invalid_idn() { return Error{"invalid international domain name"}; }

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains also reject C0 controls, "%" and DEL on top of the host set.
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Always returns at least one part, so callers may use back() freely; "a..b." gives "a", "", "b",
// "".
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---- IPv4 -------------------------------------------------------------------

// Values at or above 2^32 are too big in every position, so parsing saturates there.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 32;

// The IPv4 number parser; nullopt is failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // A leading "0x" selects hex, and a leading "0" followed by more characters selects octal:
  // "0x1F" is 31, "010" is 8, "09" fails. A bare "0x" or "0" is zero.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(to_ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    // Multiplying only below 2^32 keeps the value under 2^37, so it cannot overflow; the clamp
    // then pins anything larger to kTooBig.
    if (value < kTooBig) value = value * radix + digit;
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// One trailing empty label is dropped first, so "1.2.3.4." counts as numeric, while a lone empty
// label does not. Any label parse_ipv4_number accepts counts, such as "foo.0x", which then fails
// in parse_ipv4.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // Only one trailing dot is forgiven; a second leaves an empty part that parse_ipv4_number
  // rejects.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid_ipv4();
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return invalid_ipv4();
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid_ipv4();
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return invalid_ipv4();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 -------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// compress holds the piece index where "::" stood; pieces parsed after it are moved to the end
// once input runs out.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };

  // A leading colon must be the start of "::"; a single one fails.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth is then neither ":" nor "." nor end of input, so
    // the check after this loop fails.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      const char c = to_ascii_lower(static_cast<char>(at(pointer)));
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex are re-read as decimal IPv4 numbers, which need two free
      // pieces.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          // A number that starts with 0 may not have more digits, so "01" fails.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A trailing single colon such as "1:" fails.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2:3", compress is 2 and piece_index 4; the two pieces are swapped into slots 7 and
    // 6, giving 1,0,0,0,0,0,2,3.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict > means only runs of two or more compress and the first of equal
  // runs wins: 1,0,0,2,0,0,0,3 gives "[1:0:0:2::3]".
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At index 0 no earlier piece wrote a colon, so two are needed; all zeros gives "[::]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char piece[8];
    // Lowercase hex without leading zeros; at most four digits, which fit the buffer.
    std::snprintf(piece, sizeof piece, "%x", static_cast<unsigned>(address[i]));
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains ----------------------------------------------------------------

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

// UTS #46 with the URL Standard's flags: CheckBidi, CheckJoiners and
// nontransitional processing on; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off. ICU has no switch for the last two checks that are
// off, so their error bits are ignored instead. It is the library the web
// engine reads hosts with, so both agree on which hosts exist.
const UIDNA* uts46() {
  // Opened once; on failure it stays null and every later mapping returns nullopt.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |  // CheckHyphens
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;  // VerifyDnsLength

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  // On overflow ICU reports the needed length, so the buffer is resized and the call made once
  // more; a second overflow gives nullopt.
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Error bits listed in kIgnoredErrors are masked out; any other bit rejects the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// A Punycode label must decode to a label with a non-ASCII code point. Each
// encoded code point adds a delta after the last hyphen, so a label decodes to
// ASCII alone exactly when nothing follows its last hyphen ("xn--", "xn--abc-").
bool decodes_to_ascii_only(std::string_view ace_label) {
  // Safe because callers check starts_with_ace_prefix first, so the label has at least four bytes.
  const std::string_view encoded = ace_label.substr(4);
  return encoded.empty() || encoded.back() == '-';
}

// The standard's "domain to ASCII" with beStrict false. A domain of ASCII
// labels none of which starts with "xn--" maps to itself lower-cased; every
// other domain goes through UTS #46 whole, as its bidi rule spans all labels.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // Forbidden code points are looked for only in the result: mapping and
  // normalisation may remove them ("<" and U+0338 compose to U+226E).
  bool plain = is_ascii(domain);
  // An ASCII label starting with "xn--" still goes through UTS #46 so its Punycode is checked.
  for (std::string_view label : split_on_dots(domain)) plain = plain && !starts_with_ace_prefix(label);
  std::string result;
  if (plain) {
    result = ascii_lower(domain);
  } else {
    std::optional<std::string> mapped = uts46_to_ascii(domain);
    if (!mapped) return invalid_idn();
    for (std::string_view label : split_on_dots(*mapped)) {
      if (starts_with_ace_prefix(label) && decodes_to_ascii_only(label)) return invalid_idn();
    }
    result = std::move(*mapped);
  }
  // Rejected on either path, so a domain that maps to nothing cannot become a host.
  if (result.empty()) return invalid_idn();
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return invalid_domain_character();
    }
  }
  return result;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return invalid_domain_character();
    }
  }
  // "%" is allowed here, so existing escapes pass through unchanged.
  return percent_encode(input, EncodeSet::C0Control);
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The size check makes a lone "[" fail instead of being read as both brackets.
    if (input.size() < 2 || input.back() != ']') return invalid_ipv6();
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return invalid_ipv6();
    return serialize_ipv6(*address);
  }
  // Checked after the bracket case, so an opaque host may still be an IPv6 address; an empty
  // opaque host is allowed.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return Error{"empty host"};

  // Percent-decoding comes before mapping, so "%41.com" takes the plain path and becomes "a.com".
  const std::string domain = utf8_replace_invalid(percent_decode(input));
  Result<std::string> ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  // Once the last label looks numeric, a failed IPv4 parse fails the host: "foo.1" is an error,
  // not a domain.
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace weft::url_detail
