// JSON values and their compact text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace weft {

using Json = nlohmann::json;

// Compact JSON text: no blanks between tokens, non-ASCII characters written as
// UTF-8, quotation mark, backslash and control characters escaped. Invalid
// UTF-8 in a string is written with U+FFFD in its place.
std::string to_json_text(const Json& value);

}  // namespace weft
