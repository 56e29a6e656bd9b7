// The opener service's native side: URLs handed to the desktop's default handlers.
#include <gio/gio.h>

#include "weft/services.h"

namespace weft {

Result<void> open_in_browser(OpenerService&, const std::string& url) {
  // GIO looks the handler up from the user's and the system's mimeapps.list and
  // starts it; the call returns once the program is spawned.
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return success();
  Error failure{std::string("cannot open ") + url + ": " + (error ? error->message : "no handler")};
  g_clear_error(&error);
  return failure;
}

}  // namespace weft
