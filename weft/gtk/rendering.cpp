// Puts the rendering path into effect: GTK's renderer through its environment
// variable (GTK offers no other way, and reads it when it draws its first
// window), WebKit's compositing through each web view's settings.
#include <cstdio>

#include "app_state.h"
#include "weft/rendering.h"

namespace weft::detail {

RenderingPath choose_rendering_path() {
  const RenderingFacts facts = probe_rendering_facts();
  const RenderingPath path = decide_rendering_path(facts);
  // Replaces an empty value, which GTK would only warn about.
  if (path.cairo_renderer) g_setenv("GSK_RENDERER", "cairo", TRUE);
  if (const char* log = g_getenv("WEFT_LOG_RENDERING"); log && *log) {
    std::fprintf(stderr, "weft: %s\n", describe_rendering_path(facts, path).c_str());
  }
  return path;
}

void apply_rendering_path(const RenderingPath& path, WebKitSettings* settings) {
  if (path.web_without_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace weft::detail
