/*
 * Pulls values out of JSON text step by step: callers open objects and arrays, walk their keys or
 * elements, read strings, skip values they do not want, and finally check for trailing text. Each
 * step checks the syntax it passes over. Shared state is the index into the text, plus a stack
 * with one flag per open container telling whether its first member is still to come. A further
 * flag is set after each key, so the next value first consumes the colon. A value of the wrong
 * type is read in full so the error can name it, and every error gives the line and column of the
 * fault.
 */
#include "weft/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>

#include "text.h"

namespace weft {
namespace {

constexpr std::string_view eof_in_value = "EOF while parsing a value";
constexpr std::string_view eof_in_string = "EOF while parsing a string";
constexpr std::string_view eof_in_object = "EOF while parsing an object";
constexpr std::string_view eof_in_list = "EOF while parsing a list";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character; parse_hex_escape reads all four characters before checking.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// A found string as messages show it: quoted, with quotation marks,
// backslashes and control characters escaped.
std::string quote_for_message(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}


// Whether a number that is out of the range of doubles is too large rather
// than too small: the two limits lie far on either side of 1.
bool overflows(std::string_view token) {
  if (token[0] == '-') token.remove_prefix(1);
  const std::size_t exponent_mark = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, exponent_mark);
  long long exponent = 0;
  if (exponent_mark != std::string_view::npos) {
    std::string_view exponent_text = token.substr(exponent_mark + 1);
    const bool negative = exponent_text[0] == '-';
    if (exponent_text[0] == '+' || negative) exponent_text.remove_prefix(1);
    // An exponent beyond long long decides by its sign alone: 1e99999999999999999999 is too large,
    // and 1e-99999999999999999999 is too small.
    const auto [ptr, ec] = std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (ec == std::errc::result_out_of_range) return !negative;
    if (negative) exponent = -exponent;
  }
  // The mantissa lies in [10^(order-1), 10^order).
  const std::size_t first = mantissa.find_first_not_of("0.");
  // A mantissa of zeros only is zero, which no exponent makes too large.
  if (first == std::string_view::npos) return false;
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  // e.g. 123.4 has first 0 and point 3, so order 3. 0.05 has first 3 and point 1, so order -1, as
  // 10^-2 <= 0.05 < 10^-1.
  const long long order = first < point ? static_cast<long long>(point - first)
                                        : -static_cast<long long>(first - point - 1);
  // order + exponent > 0, without overflow: exponent may be any 64-bit value,
  // while order is bounded by the length of the token.
  return exponent > -order;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {}

// The byte comes back as 0 to 255, so no byte is taken for the end, which is -1.
int JsonReader::peek() const {
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

int JsonReader::skip_white_space() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++index_;
  }
  return peek();
}

Error JsonReader::fault_at(std::size_t index, std::string_view message) const {
  const std::string_view read = text_.substr(0, index);
  const std::size_t last_line_feed = read.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  const auto line = 1 + std::count(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  return Error{std::string(message) + " at line " + std::to_string(line) + " column " +
               std::to_string(index - line_start)};
}

Error JsonReader::fault(std::string_view message) const { return fault_at(index_, message); }

// Points one past the current byte, so the fault names the character just peeked at. At the end of
// the text it stays at the text's size.
Error JsonReader::peek_fault(std::string_view message) const {
  return fault_at(std::min(text_.size(), index_ + 1), message);
}

Error JsonReader::error(std::string_view message) const { return fault(message); }

// next_key leaves the colon after a key unread. Each value reader starts by consuming it here, so
// a missing colon is reported when the value is asked for.
Result<void> JsonReader::take_pending_colon() {
  if (!colon_pending_) return success();
  colon_pending_ = false;
  const int c = skip_white_space();
  if (c == ':') {
    ++index_;
    return success();
  }
  return peek_fault(c < 0 ? eof_in_object : "expected `:`");
}

Result<int> JsonReader::start_value() {
  if (auto colon = take_pending_colon(); !colon) return colon.error();
  const int c = skip_white_space();
  if (c < 0) return peek_fault(eof_in_value);
  return c;
}

// The depth is checked before the bracket is consumed. The new level's flag stays true until its
// first key or element.
Result<void> JsonReader::open_container() {
  if (first_pending_.size() >= max_nesting) return peek_fault("recursion limit exceeded");
  ++index_;
  first_pending_.push_back(true);
  return success();
}

Result<std::string> JsonReader::read_string(std::string_view expected) {
  const Result<int> c = start_value();
  if (!c) return c.error();
  // invalid_type reads past the found value in order to describe it.
  if (*c != '"') return invalid_type(expected);
  ++index_;
  return parse_string();
}

Result<void> JsonReader::begin_object(std::string_view expected) {
  const Result<int> c = start_value();
  if (!c) return c.error();
  if (*c != '{') return invalid_type(expected);
  return open_container();
}

Result<void> JsonReader::begin_array(std::string_view expected) {
  const Result<int> c = start_value();
  if (!c) return c.error();
  if (*c != '[') return invalid_type(expected);
  return open_container();
}

Result<JsonReader::Container> JsonReader::begin_object_or_array(std::string_view expected) {
  const Result<int> c = start_value();
  if (!c) return c.error();
  if (*c != '{' && *c != '[') return invalid_type(expected);
  const Container container = *c == '{' ? Container::object : Container::array;
  if (auto opened = open_container(); !opened) return opened.error();
  return container;
}

// At `}` it returns no key and leaves the brace for end_object, so an empty object gives no key at
// once.
Result<std::optional<std::string>> JsonReader::next_key() {
  int c = skip_white_space();
  if (c < 0) return peek_fault(eof_in_object);
  if (c == '}') return std::optional<std::string>();
  // The flag is cleared on the first call, so every later key needs a comma: {"a":1 "b":2} fails
  // with expected `,` or `}`.
  const bool first = first_pending_.back();
  first_pending_.back() = false;
  if (c == ',' && !first) {
    ++index_;
    c = skip_white_space();
  } else if (!first) {
    return peek_fault("expected `,` or `}`");
  }
  if (c == '"') {
    ++index_;
    Result<std::string> key = parse_string();
    if (!key) return key.error();
    colon_pending_ = true;
    return std::optional<std::string>(std::move(*key));
  }
  // This is a comma followed by the closing brace, as in {"a":1,}.
  if (c == '}') return peek_fault("trailing comma");
  if (c < 0) return peek_fault(eof_in_value);
  return peek_fault("key must be a string");
}

// Consumes the `}` and drops the object's level from the stack; a comma found here is named as a
// trailing comma.
Result<void> JsonReader::end_object() {
  const int c = skip_white_space();
  if (c == '}') {
    ++index_;
    first_pending_.pop_back();
    return success();
  }
  if (c == ',') return peek_fault("trailing comma");
  return peek_fault(c < 0 ? eof_in_object : "trailing characters");
}

// Leaves the reader at the element's first byte. For [1,2] it returns true, true, then false at
// `]`, which end_array consumes.
Result<bool> JsonReader::has_next_element() {
  const int c = skip_white_space();
  if (c < 0) return peek_fault(eof_in_list);
  if (c == ']') return false;
  // The first element needs no comma. An empty array returns above, before the flag is touched.
  if (first_pending_.back()) {
    first_pending_.back() = false;
    return true;
  }
  if (c != ',') return peek_fault("expected `,` or `]`");
  ++index_;
  const int next = skip_white_space();
  // e.g. [1,] fails here with trailing comma.
  if (next == ']') return peek_fault("trailing comma");
  if (next < 0) return peek_fault(eof_in_value);
  return true;
}

Result<void> JsonReader::end_array() {
  const int c = skip_white_space();
  if (c == ']') {
    ++index_;
    first_pending_.pop_back();
    return success();
  }
  // A comma is stepped over to tell a trailing comma, e.g. [1,], from more elements than the
  // caller read.
  if (c == ',') {
    ++index_;
    return peek_fault(skip_white_space() == ']' ? "trailing comma" : "trailing characters");
  }
  return peek_fault(c < 0 ? eof_in_list : "trailing characters");
}

// Only white space may follow the top-level value.
Result<void> JsonReader::end_of_text() {
  if (skip_white_space() >= 0) return peek_fault("trailing characters");
  return success();
}

// Runs after the opening quotation mark.
Result<std::string> JsonReader::parse_string() {
  std::string out;
  if (auto scanned = scan_string(&out); !scanned) return scanned.error();
  return out;
}

// Reads a string up to its closing quotation mark, keeping the content in
// *out unless out is null. Kept or not, the string is checked in full: a
// document is refused for a fault in a member nobody reads, just the same.
Result<void> JsonReader::scan_string(std::string* out) {
  std::size_t start = index_;
  // Runs of raw bytes end at ASCII characters, never inside a UTF-8
  // sequence, so checking them one by one checks the whole string.
  bool valid_utf8 = true;
  for (;;) {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      // A run stops at the closing quote, at a backslash, or at a raw control byte, which JSON
      // forbids inside strings.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return fault(eof_in_string);
    const char c = text_[index_];
    const std::string_view run = text_.substr(start, index_ - start);
    // A bad run does not stop the scan; its fault is reported once the closing quote is reached,
    // at the position after it.
    valid_utf8 = valid_utf8 && text::is_valid_utf8(run);
    if (out != nullptr) out->append(run);
    if (c != '"' && c != '\\') {
      // A skipped string names the control character's own position, a read one the next.
      if (out != nullptr) ++index_;
      return fault("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++index_;
    if (c == '"') {
      if (!valid_utf8) return fault("invalid unicode code point");
      return success();
    }
    if (auto escape = parse_escape(out); !escape) return escape.error();
    // The next run starts after the escape, whose decoded text has already been appended.
    start = index_;
  }
}

Result<void> JsonReader::parse_escape(std::string* out) {
  if (index_ == text_.size()) return fault(eof_in_string);
  char decoded;
  switch (text_[index_++]) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': return parse_unicode_escape(out);
    default: return fault(invalid_escape);
  }
  if (out != nullptr) *out += decoded;
  return success();
}

// Runs after "\u". Characters beyond the Basic Multilingual Plane come as a
// pair of escapes, a leading and a trailing UTF-16 surrogate.
Result<void> JsonReader::parse_unicode_escape(std::string* out) {
  const Result<unsigned> unit = parse_hex_escape();
  if (!unit) return unit.error();
  // A trailing surrogate with no leading one before it is refused.
  if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fault(lone_surrogate);
  if (*unit < 0xD800 || *unit > 0xDBFF) {
    if (out != nullptr) text::append_utf8(*out, *unit);
    return success();
  }
  for (const char expected : {'\\', 'u'}) {
    if (index_ == text_.size()) return fault(eof_in_string);
    if (text_[index_++] != expected) return fault("unexpected end of hex escape");
  }
  const Result<unsigned> trailing = parse_hex_escape();
  if (!trailing) return trailing.error();
  if (*trailing < 0xDC00 || *trailing > 0xDFFF) return fault(lone_surrogate);
  // e.g. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (out != nullptr) text::append_utf8(*out, 0x10000 + ((*unit - 0xD800) << 10) + (*trailing - 0xDC00));
  return success();
}

Result<unsigned> JsonReader::parse_hex_escape() {
  // With fewer than four bytes left, the index moves to the end, so the fault names the end of the
  // text.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fault(eof_in_string);
  }
  unsigned value = 0;
  bool valid = true;
  // All four characters are consumed even past a bad one, so an invalid escape is reported after
  // the whole escape.
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[index_++]);
    valid = valid && digit >= 0;
    value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
  }
  if (!valid) return fault(invalid_escape);
  return value;
}

// Runs at the first digit, after any minus sign.
Result<void> JsonReader::ignore_number() {
  const int first = peek();
  if (first >= 0) ++index_;
  // A leading zero stands alone: 012 is refused at the 1, while 0.5 and 0e3 are accepted.
  if (first == '0') {
    if (is_digit(peek())) return peek_fault(invalid_number);
  } else if (is_digit(first)) {
    while (is_digit(peek())) ++index_;
  } else {
    return fault(invalid_number);
  }
  if (peek() == '.') {
    ++index_;
    if (!is_digit(peek())) return peek_fault(invalid_number);
    while (is_digit(peek())) ++index_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    const int digit = peek();
    // The exponent's first byte is consumed before it is checked, so the fault points just past
    // it; "1e" fails at the end of the text.
    if (digit >= 0) ++index_;
    if (!is_digit(digit)) return fault(invalid_number);
    while (is_digit(peek())) ++index_;
  }
  return success();
}

// Runs after the first letter of null, true or false.
Result<void> JsonReader::parse_literal_rest(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ == text_.size()) return fault(eof_in_value);
    if (text_[index_++] != expected) return fault("expected ident");
  }
  return success();
}

// Reads a number that stands where something else was expected, and words it
// for the message: integer `5`, integer `-5` or floating point `1.5`.
// Runs after any minus sign.
Result<std::string> JsonReader::describe_number(bool negative) {
  const std::size_t start = negative ? index_ - 1 : index_;
  if (index_ == text_.size()) return fault(eof_in_value);
  const char first = text_[index_++];
  if (first == '0') {
    if (is_digit(peek())) return peek_fault(invalid_number);
  } else if (is_digit(first)) {
    while (is_digit(peek())) ++index_;
  } else {
    return fault(invalid_number);
  }
  bool integral = true;
  if (peek() == '.') {
    ++index_;
    integral = false;
    if (!is_digit(peek())) return peek_fault(peek() < 0 ? eof_in_value : invalid_number);
    while (is_digit(peek())) ++index_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    integral = false;
    if (peek() == '+' || peek() == '-') ++index_;
    if (index_ == text_.size()) return fault(eof_in_value);
    if (!is_digit(text_[index_++])) return fault(invalid_number);
    while (is_digit(peek())) ++index_;
  }
  const std::string_view token = text_.substr(start, index_ - start);

  // Integers that fit int64 or uint64 are named as written: -9223372036854775808 stays an integer,
  // while -9223372036854775809 and 18446744073709551616 become floating point.
  if (integral) {
    const std::string_view magnitude = negative ? token.substr(1) : token;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
    // Integers out of the 64-bit ranges, and minus zero, are read as floating point.
    if (ec == std::errc() && (!negative || (value != 0 && value <= most_negative))) {
      return "integer `" + std::string(token) + "`";
    }
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Beyond the double range, a number is a fault only if it is too large. One that is too small,
  // e.g. 1e-400, reads as zero with its sign.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(token)) return fault("number out of range");
    value = negative ? -0.0 : 0.0;
  }
  return "floating point `" + text::format_float(value) + "`";
}

// Consumes the value found so it can be named exactly, then reports the fault after it; a syntax
// fault inside that value is returned instead. Containers are named without being read.
Error JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
    case 't':
    case 'f': {
      const char first = text_[index_++];
      const std::string_view literal = first == 'n' ? "null" : first == 't' ? "true" : "false";
      if (auto rest = parse_literal_rest(literal.substr(1)); !rest) return rest.error();
      // e.g. true gives: invalid type: boolean `true`, expected a string.
      found = first == 'n' ? "null" : "boolean `" + std::string(literal) + "`";
      break;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool negative = peek() == '-';
      if (negative) ++index_;
      Result<std::string> number = describe_number(negative);
      if (!number) return number.error();
      found = std::move(*number);
      break;
    }
    case '"': {
      ++index_;
      Result<std::string> text = parse_string();
      if (!text) return text.error();
      found = "string " + quote_for_message(*text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_fault("expected value");
  }
  return fault("invalid type: " + found + ", expected " + std::string(expected));
}

// Iterative, so nesting depth costs heap, not stack.
Result<void> JsonReader::skip_value() {
  const Result<int> start = start_value();
  if (!start) return start.error();
  // e.g. inside [{ it holds "[{", and the value is done when the last bracket closes.
  std::string open;  // the brackets of the containers entered so far
  for (;;) {
    const int c = skip_white_space();
    if (c < 0) return peek_fault(eof_in_value);
    bool entered = false;
    switch (c) {
      case 'n': ++index_; if (auto r = parse_literal_rest("ull"); !r) return r; break;
      case 't': ++index_; if (auto r = parse_literal_rest("rue"); !r) return r; break;
      case 'f': ++index_; if (auto r = parse_literal_rest("alse"); !r) return r; break;
      case '-': ++index_; if (auto r = ignore_number(); !r) return r; break;
      case '"': ++index_; if (auto r = scan_string(nullptr); !r) return r; break;
      case '[':
      case '{':
        open += static_cast<char>(c);
        ++index_;
        entered = true;
        break;
      default:
        if (!is_digit(c)) return peek_fault("expected value");
        if (auto r = ignore_number(); !r) return r;
    }

    // Close every container that ends here; stop when the value is complete,
    // or go on with the next element or member.
    bool accept_comma = !entered;
    for (;;) {
      if (open.empty()) return success();
      const char frame = open.back();
      const int next = skip_white_space();
      // Text that ends inside a container is named by that container's kind.
      if (next < 0) return peek_fault(frame == '[' ? eof_in_list : eof_in_object);
      if (next == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((frame == '[' && next == ']') || (frame == '{' && next == '}')) {
        ++index_;
        open.pop_back();
        accept_comma = true;
        continue;
      }
      // e.g. [1 2] fails here with expected `,` or `]`.
      if (accept_comma) return peek_fault(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // In an object, every member after `{` or a comma starts with a key and a colon, read here
    // before the loop reads its value.
    if (open.back() == '{') {
      const int quote = skip_white_space();
      if (quote < 0) return peek_fault(eof_in_object);
      if (quote != '"') return peek_fault("key must be a string");
      ++index_;
      if (auto key = scan_string(nullptr); !key) return key;
      const int colon = skip_white_space();
      if (colon < 0) return peek_fault(eof_in_object);
      if (colon != ':') return peek_fault("expected `:`");
      ++index_;
    }
  }
}

// Reads an array of strings such as ["a","b"]; a non-string element fails with an invalid-type
// error naming it.
Result<std::vector<std::string>> read_string_list(JsonReader& reader) {
  if (auto opened = reader.begin_array("a sequence"); !opened) return opened.error();
  std::vector<std::string> items;
  for (;;) {
    const Result<bool> more = reader.has_next_element();
    if (!more) return more.error();
    if (!*more) break;
    Result<std::string> item = reader.read_string("a string");
    if (!item) return item.error();
    items.push_back(std::move(*item));
  }
  if (auto closed = reader.end_array(); !closed) return closed.error();
  return items;
}

}  // namespace weft
