/*
 * Checks how weft reads one named argument out of a command's parsed JSON arguments, and how it
 * words each refusal. Each reader takes the command name, the argument object and the key. It
 * returns either the value or an error whose message starts with the key and command, then names
 * what was found against what was expected. Integers must fit a signed 64-bit value and be written
 * without fraction or exponent, required strings refuse null, and the optional reader treats a
 * missing key and null alike.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "weft/command_args.h"
#include "weft/json.h"

namespace {

using weft::Json;

// One call's arguments as page script sends them, read back as `count` of set_badge.
struct I64Case {
  // The whole argument object as text, parsed by Json::parse before each read.
  const char* args_json;
  // Set only for cases that must succeed; whether it is set decides which branch of the loop
  // checks the case.
  std::optional<std::int64_t> value;  // expected value, or
  const char* error;                  // expected error text
};

TEST(WeftCommandArgs, ReadsI64OrExplainsTheFault) {
  // The reader puts the key first and the command second; each case's error text follows this
  // prefix.
  const std::string prefix = "invalid args `count` for command `set_badge`: ";
  // Integral floats such as 2.0 or 1e3 are still refused as floating point, with 1e3 worded
  // `1000.0` and 1e16 kept as `1e16`. Integers just past INT64_MAX fail as invalid values rather
  // than invalid types.
  const I64Case cases[] = {
      {R"({"count": 5})", 5, nullptr},
      {R"({"count": -5})", -5, nullptr},
      {R"({"count": 0})", 0, nullptr},
      {R"({"count": 9223372036854775807})", INT64_MAX, nullptr},
      {R"({"count": -9223372036854775808})", INT64_MIN, nullptr},
      {R"({})", std::nullopt, "command set_badge missing required key count"},
      {R"({"other": 1})", std::nullopt, "command set_badge missing required key count"},
      {R"({"count": null})", std::nullopt, "invalid type: null, expected i64"},
      {R"({"count": "7"})", std::nullopt, "invalid type: string \"7\", expected i64"},
      {R"({"count": "say \"hi\"\\\n"})", std::nullopt, R"(invalid type: string "say \"hi\"\\\n", expected i64)"},
      {R"({"count": 2.0})", std::nullopt, "invalid type: floating point `2.0`, expected i64"},
      {R"({"count": 3.0})", std::nullopt, "invalid type: floating point `3.0`, expected i64"},
      {R"({"count": 2.5})", std::nullopt, "invalid type: floating point `2.5`, expected i64"},
      {R"({"count": 1e3})", std::nullopt, "invalid type: floating point `1000.0`, expected i64"},
      {R"({"count": 1e16})", std::nullopt, "invalid type: floating point `1e16`, expected i64"},
      {R"({"count": 1.5e-7})", std::nullopt, "invalid type: floating point `1.5e-7`, expected i64"},
      {R"({"count": 0.0001})", std::nullopt, "invalid type: floating point `0.0001`, expected i64"},
      {R"({"count": -0.0})", std::nullopt, "invalid type: floating point `-0.0`, expected i64"},
      {R"({"count": true})", std::nullopt, "invalid type: boolean `true`, expected i64"},
      {R"({"count": false})", std::nullopt, "invalid type: boolean `false`, expected i64"},
      {R"({"count": []})", std::nullopt, "invalid type: sequence, expected i64"},
      {R"({"count": {}})", std::nullopt, "invalid type: map, expected i64"},
      {R"({"count": 9223372036854775808})", std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"count": 18446744073709551615})", std::nullopt,
       "invalid value: integer `18446744073709551615`, expected i64"},
      // Beyond 64 bits the JSON reader keeps only a float.
      {R"({"count": 18446744073709551616})", std::nullopt,
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
  };
  for (const I64Case& c : cases) {
    // Adds the argument text to any failure in this iteration, so the failing case can be told
    // apart.
    SCOPED_TRACE(c.args_json);
    const auto result = weft::required_i64_argument("set_badge", Json::parse(c.args_json), "count");
    if (c.value) {
      // An ASSERT failure returns from the whole test, so the later cases are not run.
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.ok());
      // The whole message is compared, so any change to the prefix or the detail wording breaks
      // it.
      EXPECT_EQ(result.error().message, prefix + c.error);
    }
  }
}

// No JSON text holds these, but a Json built in code can: they are worded by name.
TEST(WeftCommandArgs, WordsNonFiniteFloatsByName) {
  // JSON text has no literal for these values, so they can only come from a Json built in code.
  constexpr double infinity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(weft::describe_json_value(Json(infinity)), "floating point `inf`");
  EXPECT_EQ(weft::describe_json_value(Json(-infinity)), "floating point `-inf`");
  EXPECT_EQ(weft::describe_json_value(Json(std::numeric_limits<double>::quiet_NaN())), "floating point `NaN`");
  // The largest finite double is worded in exponent form, not as 309 digits.
  EXPECT_EQ(weft::describe_json_value(Json(std::numeric_limits<double>::max())),
            "floating point `1.7976931348623157e308`");
}

TEST(WeftCommandArgs, ReadsRequiredStrings) {
  // Besides proper strings, holds null, an integer and a list, one for each wrong type checked
  // below.
  const Json args = Json::parse(R"({"title": "Hello", "empty": "", "none": null, "number": 5, "list": [1]})");
  const auto read = [&](const char* key) { return weft::required_string_argument("notify", args, key); };

  ASSERT_TRUE(read("title").ok());
  EXPECT_EQ(*read("title"), "Hello");
  ASSERT_TRUE(read("empty").ok());
  // An empty string is a present value, not a missing one.
  EXPECT_EQ(*read("empty"), "");

  // Null is a wrong type here, unlike for optional_json_argument.
  const struct {
    const char* key;
    const char* error;
  } failures[] = {
      {"body", "invalid args `body` for command `notify`: command notify missing required key body"},
      {"none", "invalid args `none` for command `notify`: invalid type: null, expected a string"},
      {"number", "invalid args `number` for command `notify`: invalid type: integer `5`, expected a string"},
      {"list", "invalid args `list` for command `notify`: invalid type: sequence, expected a string"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.key);
    // Each call reads afresh from the same args, so the ok check and the message check see the
    // same outcome.
    ASSERT_FALSE(read(failure.key).ok());
    EXPECT_EQ(read(failure.key).error().message, failure.error);
  }
}

// Missing keys and nulls both come back ok with an empty optional. False, zero, the empty string
// and objects count as present.
TEST(WeftCommandArgs, OptionalValueTakesNullAsAbsent) {
  const Json args = Json::parse(R"({"none": null, "no": false, "zero": 0, "text": "", "obj": {"a": [1]}})");
  const auto read = [&](const char* key) { return weft::optional_json_argument("notify", args, key); };

  for (const char* absent : {"missing", "none"}) {
    SCOPED_TRACE(absent);
    ASSERT_TRUE(read(absent).ok());
    EXPECT_FALSE(read(absent)->has_value());
  }
  for (const char* present : {"no", "zero", "text", "obj"}) {
    SCOPED_TRACE(present);
    ASSERT_TRUE(read(present).ok());
    ASSERT_TRUE(read(present)->has_value());
    // The first star unwraps the result and the second the optional; the nested object must come
    // back equal to the stored value.
    EXPECT_EQ(**read(present), args.at(present));
  }
}

}  // namespace
