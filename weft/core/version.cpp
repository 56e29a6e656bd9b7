/*
 * Parses semantic version strings into SemVer and prints them back. VersionParser holds only the
 * unread remainder of the text and consumes it front to back: three dot-separated numbers, then
 * optional '-' pre-release and '+' build metadata identifiers, then it demands that nothing is
 * left. Each step returns the first failure as an Error naming the part being read and, where
 * there is one, the offending character. parse_version builds a fresh parser per call, so no state
 * carries over.
 */
#include "weft/version.h"

#include <limits>

namespace weft {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The character at the front of `rest`, quoted; a multi-byte UTF-8 sequence stays whole.
std::string quoted_char(std::string_view rest) {
  // Callers always pass a non-empty rest. A stray continuation byte counts as one byte, and substr
  // cuts a truncated sequence short; "é" (C3 A9) is quoted with both bytes.
  const auto lead = static_cast<unsigned char>(rest[0]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return "'" + std::string(rest.substr(0, length)) + "'";
}

class VersionParser {
 public:
  explicit VersionParser(std::string_view text) : rest_(text) {}

  Result<SemVer> parse() {
    if (rest_.empty()) return Error{"empty string, expected a semver version"};
    SemVer version;
    if (auto r = number("major version number", version.major); !r) return r.error();
    if (auto r = dot("major version number"); !r) return r.error();
    if (auto r = number("minor version number", version.minor); !r) return r.error();
    if (auto r = dot("minor version number"); !r) return r.error();
    if (auto r = number("patch version number", version.patch); !r) return r.error();

    // Names the last part read, for the trailing-character error: "1.2.3x" reports 'x' after patch
    // version number.
    const char* last_part = "patch version number";
    if (take('-')) {
      if (auto r = identifiers("pre-release identifier", true, version.pre_release); !r) return r.error();
      last_part = "pre-release identifier";
    }
    if (take('+')) {
      if (auto r = identifiers("build metadata", false, version.build_metadata); !r) return r.error();
      last_part = "build metadata";
    }
    if (!rest_.empty()) {
      return Error{"unexpected character " + quoted_char(rest_) + " after " + last_part};
    }
    return version;
  }

 private:
  bool take(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  Result<void> dot(const std::string& after) {
    if (rest_.empty()) return Error{"unexpected end of input while parsing " + after};
    if (!take('.')) return Error{"unexpected character " + quoted_char(rest_) + " after " + after};
    return success();
  }

  // A numeric identifier: "0", or digits without a leading zero.
  Result<void> number(const std::string& part, std::uint64_t& value) {
    if (rest_.empty()) return Error{"unexpected end of input while parsing " + part};
    if (!is_digit(rest_[0])) return Error{"unexpected character " + quoted_char(rest_) + " while parsing " + part};
    // "0" and "0.1" pass, since only a digit right after the zero counts; "01" fails.
    if (rest_[0] == '0' && rest_.size() > 1 && is_digit(rest_[1])) return Error{"invalid leading zero in " + part};
    value = 0;
    while (!rest_.empty() && is_digit(rest_[0])) {
      const auto digit = static_cast<std::uint64_t>(rest_[0] - '0');
      // Checks that value * 10 + digit stays within u64 before computing it: 18446744073709551615
      // is accepted, while 18446744073709551616 fails here.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return Error{"value of " + part + " exceeds u64::MAX"};
      }
      value = value * 10 + digit;
      rest_.remove_prefix(1);
    }
    return success();
  }

  // Dot-separated non-empty identifiers of [0-9A-Za-z-]. In a pre-release,
  // an all-digit identifier must not have a leading zero.
  Result<void> identifiers(const std::string& part, bool numeric_without_leading_zero, std::string& out) {
    const std::string_view start = rest_;
    for (;;) {
      std::size_t length = 0;
      while (length < rest_.size() && is_identifier_char(rest_[length])) ++length;
      // An empty segment comes from a trailing dot, from "..", or from '-' followed directly by
      // '+' or by the end of input.
      if (length == 0) {
        if (rest_.empty() || rest_[0] == '.' || rest_[0] == '+') return Error{"empty identifier segment in " + part};
        return Error{"unexpected character " + quoted_char(rest_) + " in " + part};
      }
      const std::string_view identifier = rest_.substr(0, length);
      const bool all_digits = identifier.find_first_not_of("0123456789") == std::string_view::npos;
      if (numeric_without_leading_zero && all_digits && length > 1 && identifier[0] == '0') {
        return Error{"invalid leading zero in " + part};
      }
      rest_.remove_prefix(length);
      // A dot always demands another identifier; anything else ends the list and is left for parse
      // to reject.
      if (!take('.')) break;
    }
    // The stored text spans the consumed identifiers and their dots, without the leading '-' or
    // '+': "1.2.3-rc.1+b.7" stores "rc.1" and "b.7".
    out = std::string(start.substr(0, start.size() - rest_.size()));
    return success();
  }

  std::string_view rest_;
};

}  // namespace

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // A parsed version prints back exactly, since numbers carry no leading zeros and identifiers are
  // stored verbatim; an empty pre-release or build metadata is left out.
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build_metadata.empty()) text += "+" + build_metadata;
  return text;
}

Result<SemVer> parse_version(std::string_view text) { return VersionParser(text).parse(); }

}  // namespace weft
