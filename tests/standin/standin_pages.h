// HTML of the stand-in server's pages. Each page, once parsed, POSTs to
// "/report" a JSON object with what it sees: {"page", "href", "top",
// "desktopScheme", "serverUrl", "hasUpdate"} plus fields of its own.
#pragma once

#include <string>
#include <string_view>

namespace standin::pages {

std::string start_page();       // "start"; embeds a same-origin frame on "/frame"
std::string frame_page();       // "frame"
std::string login_page();       // "login", the desktop sign-in start page
std::string completion_page();  // "complete", adds "code" from the query; shows "Signed in"

// A generic page reporting `name`, which must be letters, digits, "-" or "_"
// (the caller's route admits nothing else; it lands in HTML unescaped).
std::string named_page(std::string_view name);

}  // namespace standin::pages
