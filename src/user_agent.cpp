/*
 * Builds the user-agent text from a fixed Safari-on-macOS base, an optional " Version/…
 * Safari/605.1.15" pair, and the shell's token at the end. The version comes from a text scan of
 * Safari's bundle information: the first string element after the short-version key, trimmed of
 * Unicode white space, and kept only if it is non-empty and holds only dots and digits. If the
 * file cannot be read or the scan finds nothing usable, the version pair is left out.
 */
#include "user_agent.h"

#include <optional>

#include "weft/file.h"

namespace wexo {
namespace {

constexpr std::string_view base_text =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
constexpr std::string_view version_marker = "<key>CFBundleShortVersionString</key>";
constexpr std::string_view string_open = "<string>";
constexpr std::string_view string_close = "</string>";
constexpr std::string_view app_token = "WexoDesktop";

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `text[0]`, and its length; `text` is valid UTF-8.
std::pair<char32_t, std::size_t> decode_first(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte gives the length. For example, 0xC2 0xA0 gives length 2, c = 0xC2 & 0x1F = 0x02,
  // then (0x02 << 6) | 0x20 = 0xA0, which is a no-break space that gets trimmed.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  // The size check stops the decode at a sequence that is cut short at the end of `text`.
  for (std::size_t i = 1; i < length && i < text.size(); ++i) c = (c << 6) | (text[i] & 0x3F);
  return {c, length};
}

std::size_t last_char_start(std::string_view text) {
  // `text` must not be empty; both callers check this first. The loop steps back over 10xxxxxx
  // continuation bytes.
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = decode_first(text);
    if (!is_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t start = last_char_start(text);
    if (!is_white_space(decode_first(text.substr(start)).first)) break;
    // Drops the whole last code point, not just one byte.
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// The text up to the next occurrence of `delimiter`, or all of it.
std::string_view up_to(std::string_view text, std::string_view delimiter) {
  return text.substr(0, text.find(delimiter));
}

// A plain text scan of the bundle information, not a property-list parse.
std::optional<std::string_view> safari_version_in(std::string_view info) {
  const std::size_t marker = info.find(version_marker);
  if (marker == std::string_view::npos) return std::nullopt;
  // Cutting the text at a repeated key keeps the `<string>` search within this key's value.
  const std::string_view piece = up_to(info.substr(marker + version_marker.size()), version_marker);

  const std::size_t open = piece.find(string_open);
  if (open == std::string_view::npos) return std::nullopt;
  // Cutting at the next `<string>` stops a missing close tag from taking in a later element.
  const std::string_view element = up_to(piece.substr(open + string_open.size()), string_open);

  const std::string_view version = trim_white_space(up_to(element, string_close));
  // For example, " 17.4 " becomes "17.4", while "17.4b" is refused.
  if (version.empty() || has_non_version_char(version)) return std::nullopt;
  return version;
}

}  // namespace

bool has_non_version_char(std::string_view text) {
  return text.find_first_not_of(".0123456789") != std::string_view::npos;
}

std::string build_user_agent_from_file(const std::string& info_path) {
  std::string agent(base_text);
  const weft::Result<std::string> info = weft::read_text_file(info_path);
  if (info) {
    if (const auto version = safari_version_in(*info)) {
      agent += " Version/" + std::string(*version) + " Safari/605.1.15";
    }
  }
  // For example: "… (KHTML, like Gecko) Version/17.4 Safari/605.1.15 WexoDesktop".
  return agent + " " + std::string(app_token);
}

std::string build_user_agent() { return build_user_agent_from_file(std::string(safari_info_path)); }

}  // namespace wexo
