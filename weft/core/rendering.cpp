/*
 * Decides whether the app renders on the GPU or in software, and reports why.
 * probe_rendering_facts reads three environment variables and the driver behind each DRM render
 * node. decide_rendering_path turns those facts into a path, and describe_rendering_path words
 * both as one log line. A variable the user set always takes precedence over the software
 * fallbacks that the path would otherwise choose.
 */
#include "weft/rendering.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace weft {

namespace {

// Kernel drivers whose render node has no GPU behind it: Mesa rasterises in software there.
constexpr std::string_view gpu_less_drivers[] = {"vgem"};

bool is_gpu_less(const std::string& driver) {
  return std::find(std::begin(gpu_less_drivers), std::end(gpu_less_drivers), driver) != std::end(gpu_less_drivers);
}

// GTK takes an empty GSK_RENDERER for none; WebKit reads its variable itself, whatever its value.
bool chosen_renderer(const std::optional<std::string>& gsk_renderer) { return gsk_renderer && !gsk_renderer->empty(); }
bool chosen_compositing(const std::optional<std::string>& disable_compositing) {
  return disable_compositing.has_value();
}

// How Mesa reads its boolean variables.
bool mesa_true(const std::optional<std::string>& value) {
  static constexpr const char* yes[] = {"1", "true", "yes", "y"};
  // Compared case-insensitively, so "TRUE" and "Y" count; an unset variable is false.
  return value && std::any_of(std::begin(yes), std::end(yes),
                              [&](const char* word) { return strcasecmp(value->c_str(), word) == 0; });
}

std::string drivers_text(const std::vector<std::string>& drivers) {
  std::string text;
  for (const std::string& driver : drivers) {
    if (!text.empty()) text += ", ";
    // An empty name stands for a node whose driver link could not be read.
    text += driver.empty() ? "unknown driver" : driver;
  }
  return text;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

RenderingPath decide_rendering_path(const RenderingFacts& facts) {
  RenderingPath path;
  const auto& drivers = facts.render_node_drivers;
  // The checks run in order: the software override first, then the absence of render nodes, then
  // nodes that all belong to GPU-less drivers; otherwise gpu keeps the value that RenderingPath
  // gives it.
  if (mesa_true(facts.libgl_always_software)) {
    path.gpu = false;
    path.reason = "LIBGL_ALWAYS_SOFTWARE has Mesa rasterise in software";
  } else if (drivers.empty()) {
    path.gpu = false;
    path.reason = "no DRM render node under /dev/dri";
  } else if (std::all_of(drivers.begin(), drivers.end(), is_gpu_less)) {
    path.gpu = false;
    path.reason = "no GPU behind the DRM render nodes (" + drivers_text(drivers) + ")";
  } else {
    path.reason = "DRM render nodes (" + drivers_text(drivers) + ")";
  }
  // The software fallbacks apply only off the GPU and only where the user has not chosen; an empty
  // GSK_RENDERER counts as not chosen, while an empty WEBKIT_DISABLE_COMPOSITING_MODE counts as
  // chosen.
  path.cairo_renderer = !path.gpu && !chosen_renderer(facts.gsk_renderer);
  path.web_without_compositing = !path.gpu && !chosen_compositing(facts.webkit_disable_compositing_mode);
  return path;
}

RenderingFacts probe_rendering_facts() {
  RenderingFacts facts;
  facts.gsk_renderer = environment("GSK_RENDERER");
  facts.webkit_disable_compositing_mode = environment("WEBKIT_DISABLE_COMPOSITING_MODE");
  facts.libgl_always_software = environment("LIBGL_ALWAYS_SOFTWARE");
  namespace fs = std::filesystem;
  std::error_code error;
  // A failure to open or advance the directory ends the loop, keeping whatever nodes were found so
  // far.
  for (fs::directory_iterator node("/dev/dri", error), end; !error && node != end; node.increment(error)) {
    const std::string name = node->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    const fs::path driver = fs::read_symlink("/sys/class/drm/" + name + "/device/driver", error);
    facts.render_node_drivers.push_back(error ? std::string() : driver.filename().string());
    // Clearing the error left by a failed read_symlink keeps the loop condition from ending the
    // scan early.
    error.clear();
  }
  // Sorted so that the reason text does not depend on directory order.
  std::sort(facts.render_node_drivers.begin(), facts.render_node_drivers.end());
  return facts;
}

std::string describe_rendering_path(const RenderingFacts& facts, const RenderingPath& path) {
  std::string line = std::string(path.gpu ? "rendering on the GPU: " : "rendering in software: ") + path.reason;
  auto users = [](const char* name, const std::string& value) {
    return std::string(name) + "=" + value + " (the user's)";
  };
  line += "; GTK: ";
  if (chosen_renderer(facts.gsk_renderer)) {
    line += users("GSK_RENDERER", *facts.gsk_renderer);
  } else {
    line += path.cairo_renderer ? "cairo renderer" : "its default renderer";
  }
  line += "; WebKit: ";
  if (chosen_compositing(facts.webkit_disable_compositing_mode)) {
    line += users("WEBKIT_DISABLE_COMPOSITING_MODE", *facts.webkit_disable_compositing_mode);
  } else {
    line += path.web_without_compositing ? "without compositing" : "its default compositing";
  }
  return line;
}

}  // namespace weft
