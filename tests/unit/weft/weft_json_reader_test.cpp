/*
 * Tests weft::JsonReader, a pull reader that the caller steers token by token, and the exact
 * messages it gives. Three helpers show the call orders a typed caller uses: open an object, take
 * keys until none is left, read each value, close it, and then require the end of the text.
 * Another helper reads one string and another skips one value. Every error carries a line and
 * column, where the column counts the characters consumed on that line when the fault is found.
 * The last tests check the nesting limit for typed reads and that skipping takes far deeper input.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "weft/json_reader.h"

namespace {

using StringLists = std::map<std::string, std::vector<std::string>>;

// A typed caller: an object whose members are lists of strings, then the end of the text.
weft::Result<StringLists> read_string_lists(std::string_view text) {
  weft::JsonReader reader(text);
  // Each step passes its error up unchanged, so the caller sees the reader's own message and
  // position.
  if (auto opened = reader.begin_object(); !opened) return opened.error();
  StringLists lists;
  for (;;) {
    // An empty optional means the object has no more members; a malformed separator or a
    // non-string key comes back as an error instead.
    weft::Result<std::optional<std::string>> key = reader.next_key();
    if (!key) return key.error();
    if (!*key) break;
    weft::Result<std::vector<std::string>> list = weft::read_string_list(reader);
    if (!list) return list.error();
    // A repeated key replaces the earlier list, as the first test shows with "a".
    lists[**key] = std::move(*list);
  }
  // end_object is only called once next_key has reported no more keys.
  if (auto closed = reader.end_object(); !closed) return closed.error();
  // Anything but white space after the object is refused as trailing characters.
  if (auto end = reader.end_of_text(); !end) return end.error();
  return lists;
}

// The text must hold exactly one string; any other value is reported by its type.
weft::Result<std::string> read_lone_string(std::string_view text) {
  weft::JsonReader reader(text);
  weft::Result<std::string> value = reader.read_string();
  if (!value) return value.error();
  if (auto end = reader.end_of_text(); !end) return end.error();
  return value;
}

// Checks the form of one value without building it, then requires the end of the text.
weft::Result<void> skip_document(std::string_view text) {
  weft::JsonReader reader(text);
  if (auto skipped = reader.skip_value(); !skipped) return skipped;
  return reader.end_of_text();
}

TEST(WeftJsonReaderTest, ReadsTypedMembersSkippingWhiteSpace) {
  const weft::Result<StringLists> lists =
      read_string_lists(" {\n  \"a\": [\"x\", \"y\"],\r\n\t\"b\" : [ ],\"a\": []}\n ");
  ASSERT_TRUE(lists.ok()) << lists.error().message;
  // The second "a" wins, so "a" maps to an empty list.
  EXPECT_EQ(*lists, (StringLists{{"a", {}}, {"b", {}}}));

  const weft::Result<StringLists> one = read_string_lists(R"({"hosts": ["a.example", "b.example"]})");
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_EQ(*one, (StringLists{{"hosts", {"a.example", "b.example"}}}));
}

struct FaultCase {
  std::string text;
  std::string message;
};

class WeftJsonReaderTypedFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(WeftJsonReaderTypedFaultTest, NamesTheFaultAndWhereItIs) {
  const weft::Result<StringLists> lists = read_string_lists(GetParam().text);
  ASSERT_FALSE(lists.ok());
  EXPECT_EQ(lists.error().message, GetParam().message);
}

// Containers are judged before their bracket is consumed, so "[]" fails at column 0 and {} as a
// value fails at column 6. Scalars are judged after they are read, so `5` fails at column 8 and
// "x" at its closing quote, column 9.
INSTANTIATE_TEST_SUITE_P(
    Documents, WeftJsonReaderTypedFaultTest,
    testing::Values(
        FaultCase{"", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"  \n", "EOF while parsing a value at line 2 column 0"},
        FaultCase{"[]", "invalid type: sequence, expected a map at line 1 column 0"},
        FaultCase{"{} x", "trailing characters at line 1 column 4"},
        FaultCase{"{}{}", "trailing characters at line 1 column 3"},
        FaultCase{R"({"a": ["x",]})", "trailing comma at line 1 column 12"},
        FaultCase{R"({"a": ["x"],})", "trailing comma at line 1 column 13"},
        FaultCase{R"({"a": ["x"] "b": []})", "expected `,` or `}` at line 1 column 13"},
        FaultCase{R"({"a": ["x" "y"]})", "expected `,` or `]` at line 1 column 12"},
        FaultCase{R"({"a" ["x"]})", "expected `:` at line 1 column 6"},
        FaultCase{R"({a: []})", "key must be a string at line 1 column 2"},
        FaultCase{R"({"a": [5]})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        FaultCase{R"({"a": "x"})", "invalid type: string \"x\", expected a sequence at line 1 column 9"},
        FaultCase{R"({"a": {}})", "invalid type: map, expected a sequence at line 1 column 6"},
        FaultCase{"{\"a\": [\"x\",\n  \"y\"", "EOF while parsing a list at line 2 column 5"},
        FaultCase{"{\"a\": []", "EOF while parsing an object at line 1 column 8"},
        FaultCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"}));

class WeftJsonReaderValueTypeTest : public testing::TestWithParam<FaultCase> {};

// What stood where a string was expected, worded for the message.
TEST_P(WeftJsonReaderValueTypeTest, WordsTheValueFound) {
  const weft::Result<std::string> value = read_lone_string(GetParam().text);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WeftJsonReaderValueTypeTest,
    testing::Values(
        FaultCase{"null", "invalid type: null, expected a string at line 1 column 4"},
        FaultCase{"false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
        FaultCase{"-12", "invalid type: integer `-12`, expected a string at line 1 column 3"},
        FaultCase{"-9223372036854775808",
                  "invalid type: integer `-9223372036854775808`, expected a string at line 1 column 20"},
        FaultCase{"18446744073709551616",
                  "invalid type: floating point `1.8446744073709552e19`, expected a string at line 1 column 20"},
        FaultCase{"-0", "invalid type: floating point `-0.0`, expected a string at line 1 column 2"},
        FaultCase{"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
        FaultCase{"1E2", "invalid type: floating point `100.0`, expected a string at line 1 column 3"},
        FaultCase{"1e20", "invalid type: floating point `1e20`, expected a string at line 1 column 4"},
        FaultCase{"0.00001", "invalid type: floating point `0.00001`, expected a string at line 1 column 7"},
        FaultCase{"15e-8", "invalid type: floating point `1.5e-7`, expected a string at line 1 column 5"},
        FaultCase{"1e-400", "invalid type: floating point `0.0`, expected a string at line 1 column 6"},
        FaultCase{"1e400", "number out of range at line 1 column 5"},
        FaultCase{"0.1e310", "number out of range at line 1 column 7"},
        // Exponents at the ends of the 64-bit range, and beyond it.
        FaultCase{"1e9223372036854775807", "number out of range at line 1 column 21"},
        FaultCase{"-1e9223372036854775807", "number out of range at line 1 column 22"},
        FaultCase{"1e99999999999999999999", "number out of range at line 1 column 22"},
        FaultCase{"0.001e-9223372036854775807",
                  "invalid type: floating point `0.0`, expected a string at line 1 column 26"},
        FaultCase{"-1000e-9223372036854775808",
                  "invalid type: floating point `-0.0`, expected a string at line 1 column 26"},
        FaultCase{"1e-99999999999999999999",
                  "invalid type: floating point `0.0`, expected a string at line 1 column 23"},
        FaultCase{"01", "invalid number at line 1 column 2"},
        FaultCase{"1.", "EOF while parsing a value at line 1 column 2"},
        FaultCase{"1.x", "invalid number at line 1 column 3"},
        FaultCase{"-x", "invalid number at line 1 column 2"},
        FaultCase{"nul", "EOF while parsing a value at line 1 column 3"},
        FaultCase{"nulL", "expected ident at line 1 column 4"},
        FaultCase{"x", "expected value at line 1 column 1"},
        FaultCase{"[\"x\"]", "invalid type: sequence, expected a string at line 1 column 0"}));

struct StringCase {
  std::string text;
  std::string value;
};

class WeftJsonReaderStringTest : public testing::TestWithParam<StringCase> {};

// Decoding gives UTF-8 bytes: one escape yields one to three bytes, and a surrogate pair yields a
// single four-byte sequence.
TEST_P(WeftJsonReaderStringTest, DecodesEscapes) {
  const weft::Result<std::string> value = read_lone_string(GetParam().text);
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(*value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, WeftJsonReaderStringTest,
    testing::Values(StringCase{R"("plain")", "plain"},
                    StringCase{R"("")", ""},
                    StringCase{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                    StringCase{R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
                    StringCase{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                    StringCase{R"("\u0000")", std::string(1, '\0')},
                    StringCase{"\"\xE0\xB8\x81\"", "\xE0\xB8\x81"}));

class WeftJsonReaderStringFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(WeftJsonReaderStringFaultTest, NamesTheFaultAndWhereItIs) {
  const weft::Result<std::string> value = read_lone_string(GetParam().text);
  // The read value is printed only if the read wrongly succeeded.
  ASSERT_FALSE(value.ok()) << "read as " << *value;
  EXPECT_EQ(value.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, WeftJsonReaderStringFaultTest,
    testing::Values(
        FaultCase{R"("abc)", "EOF while parsing a string at line 1 column 4"},
        FaultCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        FaultCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        FaultCase{R"("\x")", "invalid escape at line 1 column 3"},
        FaultCase{R"("\u12zz")", "invalid escape at line 1 column 7"},
        FaultCase{R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        FaultCase{R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
        FaultCase{R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
        FaultCase{R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        FaultCase{"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        FaultCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"}));

class WeftJsonReaderSkipTest : public testing::TestWithParam<FaultCase> {};

// skip_value checks the form of whatever it passes over; an empty message means the text is well formed.
TEST_P(WeftJsonReaderSkipTest, ChecksTheSkippedValue) {
  // An empty expected message marks text that must skip cleanly.
  const weft::Result<void> skipped = skip_document(GetParam().text);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(skipped.ok()) << skipped.error().message;
  } else {
    ASSERT_FALSE(skipped.ok());
    EXPECT_EQ(skipped.error().message, GetParam().message);
  }
}

// Skipping accepts 1e99999, which a typed read refuses as out of range. "1." fails here as an
// invalid number, while reading a string from it reports EOF.
INSTANTIATE_TEST_SUITE_P(
    Values, WeftJsonReaderSkipTest,
    testing::Values(
        FaultCase{R"({"a": [1, -2.5e+3, true, false, null, {"b": {}}, [[]], "\u00e9\""]})", ""},
        FaultCase{"1e99999", ""},
        FaultCase{"[1, 2,]", "expected value at line 1 column 7"},
        FaultCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        FaultCase{"[1}", "expected `,` or `]` at line 1 column 3"},
        FaultCase{R"({"a" 1})", "expected `:` at line 1 column 6"},
        FaultCase{"{1: 2}", "key must be a string at line 1 column 2"},
        FaultCase{"{\n  \"a\": 1,\n}", "key must be a string at line 3 column 1"},
        FaultCase{R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
        FaultCase{"[1,\n", "EOF while parsing a value at line 2 column 0"},
        FaultCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        FaultCase{R"("\x")", "invalid escape at line 1 column 3"},
        FaultCase{"trve", "expected ident at line 1 column 3"},
        FaultCase{"01", "invalid number at line 1 column 2"},
        FaultCase{"1.", "invalid number at line 1 column 2"},
        FaultCase{"1e+", "invalid number at line 1 column 3"},
        FaultCase{"-", "invalid number at line 1 column 1"},
        FaultCase{"[] []", "trailing characters at line 1 column 4"},
        // Skipped strings, values and keys alike, are refused for what a read string is refused for.
        FaultCase{"[\"a\xFF\"]", "invalid unicode code point at line 1 column 5"},
        FaultCase{"{\"\xC0\xAF\": 1}", "invalid unicode code point at line 1 column 5"},
        FaultCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        FaultCase{"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
        FaultCase{"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        FaultCase{R"(["\ude00"])", "lone leading surrogate in hex escape at line 1 column 8"},
        FaultCase{R"({"\ud83d": 1})", "unexpected end of hex escape at line 1 column 9"},
        FaultCase{R"(["\ud83d\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
        FaultCase{R"(["\ud83d\ude00", "\u00e9\u20ac\/"])", ""}));

TEST(WeftJsonReaderTest, RefusesNestingBeyondTheLimit) {
  // One more opening bracket than the limit, so the final begin_array must fail.
  const std::string text(weft::JsonReader::max_nesting + 1, '[');
  weft::JsonReader reader(text);
  for (std::size_t depth = 0; depth < weft::JsonReader::max_nesting; ++depth) {
    ASSERT_TRUE(reader.begin_array().ok()) << "at depth " << depth;
    // Each has_next_element must see the next '[' as an element before that array is entered.
    ASSERT_TRUE(*reader.has_next_element());
  }
  const weft::Result<void> too_deep = reader.begin_array();
  ASSERT_FALSE(too_deep.ok());
  // The column is written out, so it has to change with any change to max_nesting.
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");
}

TEST(WeftJsonReaderTest, SkipsDeeplyNestedValuesWithoutRecursion) {
  // 200000 is far over max_nesting, so skip_value is not held to the limit that begin_array keeps.
  constexpr std::size_t depth = 200000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(skip_document(text).ok());
  // The unclosed form must still fail, at the column after its last bracket.
  EXPECT_EQ(skip_document(std::string(depth, '[')).error().message,
            "EOF while parsing a list at line 1 column 200000");
}

}  // namespace
