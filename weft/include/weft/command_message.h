// The message in which page script calls a native command across the bridge:
// a header line, the JSON object {"cmd", "href", "view"} (the command's name,
// the calling document's URL and the calling web view's label), then the
// arguments' JSON text. The header is read on its own, so the caller is known
// and the call's permission checked before its arguments, however large, are
// read at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "weft/json.h"
#include "weft/result.h"

namespace weft {

// The most bytes of name and arguments that are read: a thousand times the
// largest data a command of this program keeps, far above any real call.
inline constexpr std::size_t max_command_message_size = 1024 * 1024;

inline constexpr std::string_view invalid_command_message = "invalid command message";

struct CommandMessage {
  // Absent when the sender left out a name that alone was over the size limit.
  std::optional<std::string> command;
  std::string href;
  std::string view;
  // Whether name and arguments are over max_command_message_size, measured
  // here or by the sender, which then leaves the arguments out and says
  // "size" in the header.
  bool oversized = false;
  std::string_view arguments;  // JSON text, within the message's text
};

// Splits and reads the header; the arguments stay unread. Fails with
// invalid_command_message.
Result<CommandMessage> read_command_message(std::string_view text);

// "Command {name} refused: message larger than 1048576 bytes".
std::string oversized_command_error(const std::optional<std::string>& command);

// JSON text as page script's JSON.stringify writes it. Strings are JavaScript
// strings, which may hold a lone half of a surrogate pair (text cut in the
// middle of an emoji); such an escape reads as U+FFFD, as the page's own text
// shows it. Nothing when the text is not JSON.
std::optional<Json> parse_page_json(std::string_view text);

}  // namespace weft
