// The web views' network session.
#pragma once

#include <string>

namespace weft {

// Accepts `certificate_pem` for TLS connections to `host` in every web view, in
// addition to the system's certificate authorities. Call before build_and_run.
void allow_tls_certificate_for_host(std::string certificate_pem, std::string host);

}  // namespace weft
