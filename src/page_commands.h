// The page's native commands `notify` and `set_badge`, and notification clicks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/command.h"
#include "weft/services.h"

namespace wexo {

inline constexpr std::size_t notification_title_limit = 120;
inline constexpr std::size_t notification_body_limit = 300;
inline constexpr std::size_t notification_data_limit = 1024;  // bytes of compact JSON
inline constexpr std::int64_t badge_limit = 9999;
inline constexpr const char* notification_data_key = "wexo";
inline constexpr const char* notification_click_event = "wexo-desktop:notification-click";

// Handles `notify` and `set_badge`; false leaves any other name to the platform's not-found answer.
bool dispatch_command(weft::CommandCall& call);

void notify(weft::CommandCall& call);
void set_badge(weft::CommandCall& call);

// The text cut to `limit` characters (Unicode scalar values) followed by "…",
// or unchanged when it has no more than `limit`.
std::string truncate_chars(std::string_view text, std::size_t limit);

// The notification's extra map: the page's data under "wexo" when its compact
// JSON text is at most 1,024 bytes, else nothing.
std::map<std::string, weft::Json> notification_extra(const std::optional<weft::Json>& data);

// The number the badge shows for a requested count: none for 0 and below.
std::optional<std::int64_t> badge_number(std::int64_t count);

// The script that hands a clicked notification's data back to the page, when
// the page is one that may have sent it: an https page of one of
// `allowed_hosts`. The page's own script cannot change what its location says.
std::string notification_click_script(const weft::Json& data, const std::vector<std::string>& allowed_hosts);

// The notification service's listener: a click brings the main window forward
// and dispatches the notification's data to the page, unless the window has
// moved on to a page that could not have sent it (another site's): the data is
// then dropped.
void handle_notification_action(const weft::App& app, const std::vector<std::string>& allowed_hosts,
                                 const weft::NotificationAction& action);

}  // namespace wexo
