// The opener service's native side: URLs handed to the desktop's default handlers.
#include <gio/gio.h>

#include "weft/services.h"

namespace weft {

namespace {

// GIO looks the handler up from the user's and the system's mimeapps.list and
// starts it; for some handlers (D-Bus activated ones, or schemes that need a
// virtual file system) that means the session bus. One worker keeps the order.
void launch_default_handler(gpointer data, gpointer) {
  gchar* url = static_cast<gchar*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url, nullptr, &error)) g_clear_error(&error);  // nobody to tell
  g_free(url);
}

GThreadPool* handler_launcher() {
  static GThreadPool* pool = g_thread_pool_new(launch_default_handler, nullptr, 1, FALSE, nullptr);
  return pool;
}

}  // namespace

Result<void> open_in_browser(OpenerService&, const std::string& url) {
  if (!g_uri_peek_scheme(url.c_str())) return Error{"cannot open " + url + ": it has no scheme"};
  g_thread_pool_push(handler_launcher(), g_strdup(url.c_str()), nullptr);
  return success();
}

}  // namespace weft
