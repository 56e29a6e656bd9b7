// HTML of the stand-in server's pages. Each page, once parsed, POSTs to
// "/report" a JSON object with what it sees: {"page", "href", "top",
// "desktopScheme", "serverUrl", "hasUpdate"} plus fields of its own.
// From its start each page also records notification clicks in
// `window.__standinEvents` and runs the scripts it takes from
// "/control/next?page=<document id>&name=<page name>", reporting each outcome;
// on "pagehide" it POSTs "/control/leave?page=<document id>".
#pragma once

#include <string>
#include <string_view>

namespace standin::pages {

std::string start_page();       // "start"; embeds a same-origin frame on "/frame"
std::string frame_page();       // "frame"
std::string login_page();       // "login", the desktop sign-in start page
std::string completion_page();  // "complete", adds "code" from the query; shows "Signed in"

// "held": its load is held open by an image on "/slow". It counts 10 ms
// interval ticks from its first script; `window.__tickSpans()` gives them per
// stretch of one visibility state ({"state", "ms", "ticks"}, in order),
// `window.__tickCount()` all of them so far ({"ms": performance.now(), "ticks",
// "state"}), and its
// report adds "innerSize" ([innerWidth, innerHeight]) and "visibility".
std::string held_page();

// A generic page reporting `name`, which must be letters, digits, "-" or "_"
// (the caller's route admits nothing else; it lands in HTML unescaped). A
// non-empty `frame_url` is embedded as an iframe; it must be an http or https
// URL (embeddable_url), and is escaped into the attribute.
std::string named_page(std::string_view name, std::string_view frame_url = {});

// Whether `url` may become a frame's src: only "http://" and "https://" URLs,
// so a query cannot plant a "javascript:" frame.
bool embeddable_url(std::string_view url);

}  // namespace standin::pages
