// Typed reads of the arguments that page script passes with a command call.
//
// The arguments arrive as one JSON object. A read that fails yields the error
// that the page's call is rejected with:
//   "invalid args `{key}` for command `{command}`: {why}"
// where {why} is "command {command} missing required key {key}",
// "invalid type: {found}, expected {expected}" or
// "invalid value: {found}, expected {expected}". The {found} texts follow the
// wording that page developers already know from the JSON reader of the
// framework's ecosystem: "null", "boolean `true`", "integer `5`",
// "floating point `2.0`", "string \"7\"", "sequence", "map".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "weft/json.h"
#include "weft/result.h"

namespace weft {

// A JSON string (expected "a string").
Result<std::string> required_string_argument(std::string_view command, const Json& args, std::string_view key);

// Any JSON value; a missing key and JSON null both read as absent.
Result<std::optional<Json>> optional_json_argument(std::string_view command, const Json& args, std::string_view key);

// A JSON integer that fits a signed 64-bit value (expected "i64"). A number
// written with a fraction or an exponent is the wrong type, even 3.0.
Result<std::int64_t> required_i64_argument(std::string_view command, const Json& args, std::string_view key);

// The {found} text for a JSON value, as used in the argument errors.
std::string describe_json_value(const Json& value);

}  // namespace weft
