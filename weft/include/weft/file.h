// Whole-file reads of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "weft/result.h"

namespace weft {

// The whole content of the file at `path`; an error when it cannot be opened
// or read, or when its bytes are not valid UTF-8.
Result<std::string> read_text_file(const std::string& path);

}  // namespace weft
