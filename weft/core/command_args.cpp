/*
 * Reads typed arguments of a command call from its JSON argument object and words each failure as
 * "invalid args `key` for command `cmd`: reason". Every reader looks the key up through
 * find_argument, which treats a non-object as having no keys, and then checks the type.
 * describe_json_value names the value found, both inside these messages and for other callers.
 */
#include "weft/command_args.h"

#include "text.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

namespace weft {
namespace {

Error argument_error(std::string_view command, std::string_view key, const std::string& why) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(why);
  return Error{std::move(message)};
}

// The command is named twice, e.g. command open and key id give: invalid args `id` for command
// `open`: command open missing required key id.
Error missing_key(std::string_view command, std::string_view key) {
  std::string why = "command ";
  why.append(command).append(" missing required key ").append(key);
  return argument_error(command, key, why);
}

// e.g. a found 5 with expected "a string" gives the reason: invalid type: integer `5`, expected a
// string.
Error invalid_type(std::string_view command, std::string_view key, const Json& found, std::string_view expected) {
  std::string why = "invalid type: " + describe_json_value(found);
  why.append(", expected ").append(expected);
  return argument_error(command, key, why);
}

Error invalid_value(std::string_view command, std::string_view key, const std::string& found,
                    std::string_view expected) {
  std::string why = "invalid value: " + found;
  why.append(", expected ").append(expected);
  return argument_error(command, key, why);
}

// The argument under `key`, or null when the call's arguments have no such key.
const Json* find_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto entry = args.find(std::string(key));
  return entry == args.end() ? nullptr : &*entry;
}

// A text quoted and escaped as a debugging print shows it: "say \"hi\"\n".
std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    char escape[16];
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // A C1 control character (U+0080 to U+009F).
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
          out += escape;
          ++i;
        } else {
          // Other bytes, including the rest of any UTF-8 sequence, are copied unchanged.
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Scalars are named with their value and containers by kind only, e.g. integer `-3`, string "x",
// sequence.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + text::format_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

Result<std::string> required_string_argument(std::string_view command, const Json& args, std::string_view key) {
  const Json* value = find_argument(args, key);
  if (value == nullptr) return missing_key(command, key);
  if (!value->is_string()) return invalid_type(command, key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<Json>> optional_json_argument(std::string_view, const Json& args, std::string_view key) {
  const Json* value = find_argument(args, key);
  // An absent key and an explicit null both give an empty optional, and no value is refused.
  if (value == nullptr || value->is_null()) return std::optional<Json>();
  return std::optional<Json>(*value);
}

Result<std::int64_t> required_i64_argument(std::string_view command, const Json& args, std::string_view key) {
  const Json* value = find_argument(args, key);
  if (value == nullptr) return missing_key(command, key);
  // This check comes first, so an unsigned value above INT64_MAX, e.g. 9223372036854775808, gets
  // an invalid-value error rather than a conversion.
  if (value->is_number_unsigned()) {
    const std::uint64_t number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value(command, key, describe_json_value(*value), "i64");
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // Floating point values, even whole ones such as 1.0, are refused here, as are strings and other
  // types.
  return invalid_type(command, key, *value, "i64");
}

}  // namespace weft
