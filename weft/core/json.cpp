/*
 * Serializes JSON compactly, replacing invalid UTF-8 in strings rather than throwing.
 */
#include "weft/json.h"

namespace weft {

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace weft
