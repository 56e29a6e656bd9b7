// The user-agent text of every web view: Safari's form on macOS with the
// installed Safari's version when it can be read, then the shell's own token.
#pragma once

#include <string>
#include <string_view>

namespace wexo {

inline constexpr std::string_view safari_info_path = "/Applications/Safari.app/Contents/Info.plist";

// Whether `text` holds any character other than "." and the ASCII digits.
bool has_non_version_char(std::string_view text);

// Reads Safari's bundle information afresh at each call; never fails.
std::string build_user_agent();

// The same, with the bundle information read from `info_path`.
std::string build_user_agent_from_file(const std::string& info_path);

}  // namespace wexo
