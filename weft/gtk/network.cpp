#include "weft/network.h"

#include <utility>
#include <vector>

#include "app_state.h"

namespace weft {

namespace {

std::vector<std::pair<std::string, std::string>>& allowed_certificates() {
  static std::vector<std::pair<std::string, std::string>> allowed;
  return allowed;
}

}  // namespace

void allow_tls_certificate_for_host(std::string certificate_pem, std::string host) {
  allowed_certificates().emplace_back(std::move(certificate_pem), std::move(host));
}

namespace detail {

void configure_network_session() {
  WebKitNetworkSession* session = webkit_network_session_get_default();
  for (const auto& [pem, host] : allowed_certificates()) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!certificate) {
      g_clear_error(&error);
      continue;
    }
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
    g_object_unref(certificate);
  }
}

}  // namespace detail

}  // namespace weft
