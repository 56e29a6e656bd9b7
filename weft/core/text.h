// Text helpers shared by the framework's readers and writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace weft::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
void append_utf8(std::string& out, std::uint32_t code_point);
// A double as JSON readers of the framework's ecosystem word it in messages:
// shortest round-trip digits, plain from 1e-5 up to below 1e16 ("2.0", "0.001"),
// exponent notation outside ("1e20", "1.5e-7"); "inf", "-inf" and "NaN" for
// the values that are not numbers.
std::string format_float(double value);

}  // namespace weft::text
