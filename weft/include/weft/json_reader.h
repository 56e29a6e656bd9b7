// A pull reader over JSON text for typed documents. The caller walks the
// document value by value and says what it expects at each place; every fault,
// the reader's own or the caller's, is worded as one message that ends with
// " at line L column C" (1-based line; the column, in bytes, of the last
// character read when the fault was found, 0 when none of the line was read).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/result.h"

namespace weft {

class JsonReader {
 public:
  enum class Container { object, array };

  // Containers nested deeper than this are refused, so hostile text cannot
  // exhaust the stack of a recursive caller.
  static constexpr std::size_t max_nesting = 127;

  // `text` must outlive the reader.
  explicit JsonReader(std::string_view text);

  // Value reads. `expected` names what the caller wanted, for the message
  // "invalid type: <what was found>, expected <expected>". After a key, each
  // of them first takes the ":" that separates the key from its value.
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<void> begin_object(std::string_view expected = "a map");
  Result<void> begin_array(std::string_view expected = "a sequence");
  Result<Container> begin_object_or_array(std::string_view expected);
  // Checks and passes over one value of any kind, however deeply nested.
  Result<void> skip_value();

  // In an open object: the next member's key, or nothing when only the closing
  // brace is left. Exactly one value read must follow each key.
  Result<std::optional<std::string>> next_key();
  // Takes the closing brace.
  Result<void> end_object();

  // In an open array: whether another element follows (it is read next).
  Result<bool> has_next_element();
  // Takes the closing bracket.
  Result<void> end_array();

  // After the top-level value: only white space may follow.
  Result<void> end_of_text();

  // A fault the caller found (a missing field, a wrong length), placed at the
  // last character read.
  Error error(std::string_view message) const;

 private:
  int peek() const;  // the next byte, or -1 at the end of the text
  int skip_white_space();
  Result<int> start_value();
  Result<void> take_pending_colon();
  Result<void> open_container();
  Result<std::string> parse_string();
  Result<void> scan_string(std::string* out);
  Result<void> parse_escape(std::string* out);
  Result<void> parse_unicode_escape(std::string* out);
  Result<unsigned> parse_hex_escape();
  Result<void> ignore_number();
  Result<void> parse_literal_rest(std::string_view rest);
  Result<std::string> describe_number(bool negative);
  Error invalid_type(std::string_view expected);
  Error fault_at(std::size_t index, std::string_view message) const;
  Error fault(std::string_view message) const;       // at the last byte read
  Error peek_fault(std::string_view message) const;  // at the next byte

  std::string_view text_;
  std::size_t index_ = 0;
  bool colon_pending_ = false;
  // One entry per open container: whether its first element is still to come.
  std::vector<bool> first_pending_;
};

// An array of strings.
Result<std::vector<std::string>> read_string_list(JsonReader& reader);

}  // namespace weft
