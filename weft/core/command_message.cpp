/*
 * Splits a page's command message into a one-line JSON header and the argument text after it. It
 * also parses page JSON after rewriting lone UTF-16 surrogate escapes. read_command_message parses
 * the header through parse_page_json, and the hex and surrogate helpers serve the escape scan
 * there.
 */
#include "weft/command_message.h"

namespace weft {
namespace {

// The UTF-16 code unit of the four hex digits at `at`, or nothing.
std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  // The four digits are read with four shifts of four bits. The | 0x20 folds ASCII capitals, so
  // A-F and a-f both count, e.g. "00E9" gives 0xE9.
  unsigned unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      unit |= static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool low_surrogate_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  const auto unit = hex_unit(text, at + 2);
  return unit && is_low_surrogate(*unit);
}

// A member that is present but not a string counts as absent.
const Json* string_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

Result<CommandMessage> read_command_message(std::string_view text) {
  const std::size_t header_end = text.find('\n');
  // The header line may be at most max_command_message_size bytes, and this is checked before any
  // parsing.
  if (header_end == std::string_view::npos || header_end > max_command_message_size) {
    return Error{std::string(invalid_command_message)};
  }
  const auto header = parse_page_json(text.substr(0, header_end));
  if (!header || !header->is_object()) return Error{std::string(invalid_command_message)};
  const Json* href = string_member(*header, "href");
  const Json* view = string_member(*header, "view");
  const Json* command = string_member(*header, "cmd");
  const auto size = header->find("size");
  // Any `size` member, whatever its value, marks the message as already measured too large by the
  // sender, and then cmd may be missing.
  const bool sender_measured = size != header->end();
  if (!href || !view || (!command && !sender_measured)) return Error{std::string(invalid_command_message)};

  CommandMessage message;
  if (command) message.command = command->get<std::string>();
  message.href = href->get<std::string>();
  message.view = view->get<std::string>();
  message.arguments = text.substr(header_end + 1);
  // Otherwise the measure is the command name plus the argument text, and the header's other
  // members do not count.
  message.oversized = sender_measured || (message.command ? message.command->size() : 0) + message.arguments.size() >
                                             max_command_message_size;
  return message;
}

std::string oversized_command_error(const std::optional<std::string>& command) {
  std::string error = "Command ";
  if (command) error.append(*command).append(" ");
  return error + "refused: message larger than " + std::to_string(max_command_message_size) + " bytes";
}

std::optional<Json> parse_page_json(std::string_view text) {
  // An escape cannot stand outside a string in JSON text, so every backslash
  // starts one; each is stepped over whole, so "\\u" is no \u escape.
  std::string repaired;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos && at + 1 < text.size();) {
    std::size_t next = at + 2;
    if (text[at + 1] == 'u') {
      const auto unit = hex_unit(text, at + 2);
      if (!unit) break;  // not JSON: the parser says so
      next = at + 6;
      // A high surrogate directly followed by a low-surrogate escape is a valid pair, and both are
      // stepped over together.
      if (is_high_surrogate(*unit) && low_surrogate_escape_at(text, next)) {
        next += 6;
      } else if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
        if (repaired.empty()) repaired.assign(text);
        repaired.replace(at + 2, 4, "fffd");  // the same length: later offsets hold
      }
    }
    at = text.find('\\', next);
  }
  const std::string_view input = repaired.empty() ? text : std::string_view(repaired);
  // There is no callback and exceptions are off, so malformed text gives a discarded value instead
  // of throwing.
  Json value = Json::parse(input.begin(), input.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace weft
