// The web views' network session.
#pragma once

#include <string>

namespace weft {

// Accepts `certificate_pem` for TLS connections to `host` in every web view, in
// addition to the system's certificate authorities. Call before build_and_run.
void allow_tls_certificate_for_host(std::string certificate_pem, std::string host);

// The web views keep all website data (cookies, local storage, IndexedDB,
// service workers, the HTTP cache) across launches, in
// "<data home>/<bundle identifier>" and "<cache home>/<bundle identifier>",
// both created owner-only (0700). The homes are the user's XDG data and cache
// folders unless this was called before build_and_run: tests keep a private profile.
void set_website_data_homes(std::string data_home, std::string cache_home);

}  // namespace weft
