// Stops for broken compiled-in data and failed start-up: one line on standard
// error and exit status 101. Nothing is shown in a window.
#pragma once

#include <string_view>

namespace weft {

inline constexpr int fatal_exit_status = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace weft
