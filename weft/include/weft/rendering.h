// How windows and web views draw: on the GPU where it accelerates, in software
// where it cannot. Without a GPU, GL compositing runs on a software rasteriser
// (Mesa's llvmpipe or softpipe) and only costs time and memory: GTK then draws
// with cairo and WebKit without compositing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace weft {

// What the decision rests on; each can be read without a GL context.
struct RenderingFacts {
  // The user's own choices, honoured as they stand.
  std::optional<std::string> gsk_renderer;                     // GSK_RENDERER
  std::optional<std::string> webkit_disable_compositing_mode;  // WEBKIT_DISABLE_COMPOSITING_MODE
  // Mesa told to rasterise in software.
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE
  // The kernel driver of each DRM render node (/dev/dri/renderD*); empty when unknown.
  std::vector<std::string> render_node_drivers;
};

// What to change; where the user chose, nothing.
struct RenderingPath {
  bool gpu = true;                       // whether the machine's GL is accelerated
  std::string reason;                    // why, in words
  bool cairo_renderer = false;           // set GSK_RENDERER=cairo before GTK starts
  bool web_without_compositing = false;  // set WebKit's hardware acceleration policy to "never"
};

RenderingPath decide_rendering_path(const RenderingFacts& facts);

// The facts of this process and machine: its environment, /dev/dri and /sys/class/drm.
RenderingFacts probe_rendering_facts();

// One line for the start-up log.
std::string describe_rendering_path(const RenderingFacts& facts, const RenderingPath& path);

}  // namespace weft
