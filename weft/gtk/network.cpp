/*
 * Builds the web engine's network session once per app state and returns it on later calls.
 * Website data and cache go in owner-only folders named by the bundle identifier, under homes set
 * beforehand or else the user's data and cache directories. Homes and allowed certificates live in
 * process-wide statics, so they count only if set before a state's first session is built. Cookies
 * persist in an SQLite file in the data folder.
 */
#include "weft/network.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include "app_state.h"

namespace weft {

namespace {

// PEM text and host pairs in the order added; duplicates are kept and each is applied.
std::vector<std::pair<std::string, std::string>>& allowed_certificates() {
  static std::vector<std::pair<std::string, std::string>> allowed;
  return allowed;
}

struct Homes {
  std::string data, cache;
};

// Empty until set_website_data_homes runs; after that, the last call wins.
std::optional<Homes>& website_data_homes() {
  static std::optional<Homes> homes;
  return homes;
}

// Website data holds the user's sign-in: no one else may read it. A folder
// that already exists is made owner-only too.
std::string owner_only_folder(const std::string& home, const std::string& name) {
  gchar* path = g_build_filename(home.c_str(), name.c_str(), nullptr);
  std::string folder = path;
  g_free(path);
  g_mkdir_with_parents(folder.c_str(), 0700);
  g_chmod(folder.c_str(), 0700);
  return folder;
}

}  // namespace

void allow_tls_certificate_for_host(std::string certificate_pem, std::string host) {
  allowed_certificates().emplace_back(std::move(certificate_pem), std::move(host));
}

void set_website_data_homes(std::string data_home, std::string cache_home) {
  website_data_homes() = Homes{std::move(data_home), std::move(cache_home)};
}

namespace detail {

WebKitNetworkSession* network_session(AppState& state) {
  if (state.network_session) return state.network_session;
  // With no homes set, data goes to g_get_user_data_dir() joined with the bundle identifier.
  const Homes homes = website_data_homes().value_or(Homes{g_get_user_data_dir(), g_get_user_cache_dir()});
  const std::string& name = state.context.settings.bundle_identifier;
  const std::string data = owner_only_folder(homes.data, name);
  const std::string cache = owner_only_folder(homes.cache, name);
  WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
  // The engine keeps cookies in memory only unless told where to store them.
  gchar* cookies = g_build_filename(data.c_str(), "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  for (const auto& [pem, host] : allowed_certificates()) {
    GError* error = nullptr;
    // Length -1 reads the PEM up to its NUL; a certificate that fails to parse is skipped
    // silently.
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!certificate) {
      g_clear_error(&error);
      continue;
    }
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
    g_object_unref(certificate);
  }
  state.network_session = session;  // held for the life of the process
  return session;
}

}  // namespace detail

}  // namespace weft
