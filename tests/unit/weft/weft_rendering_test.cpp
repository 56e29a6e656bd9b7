#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "weft/rendering.h"

namespace {

using Variable = std::optional<std::string>;

struct DecisionCase {
  std::string what;
  weft::RenderingFacts facts;
  bool gpu;
  bool cairo_renderer;
  bool web_without_compositing;
  std::string reason;
};

weft::RenderingFacts machine(std::vector<std::string> render_node_drivers, Variable libgl_always_software = {},
                             Variable gsk_renderer = {}, Variable webkit_disable_compositing_mode = {}) {
  weft::RenderingFacts facts;
  facts.render_node_drivers = std::move(render_node_drivers);
  facts.libgl_always_software = std::move(libgl_always_software);
  facts.gsk_renderer = std::move(gsk_renderer);
  facts.webkit_disable_compositing_mode = std::move(webkit_disable_compositing_mode);
  return facts;
}

class WeftRenderingDecisionTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(WeftRenderingDecisionTest, PicksThePathAndLeavesTheUsersChoicesAlone) {
  const DecisionCase& c = GetParam();
  const weft::RenderingPath path = weft::decide_rendering_path(c.facts);
  EXPECT_EQ(path.gpu, c.gpu) << c.what;
  EXPECT_EQ(path.cairo_renderer, c.cairo_renderer) << c.what;
  EXPECT_EQ(path.web_without_compositing, c.web_without_compositing) << c.what;
  EXPECT_EQ(path.reason, c.reason) << c.what;
}

const std::string no_node = "no DRM render node under /dev/dri";
const std::string mesa_software = "LIBGL_ALWAYS_SOFTWARE has Mesa rasterise in software";

INSTANTIATE_TEST_SUITE_P(
    Machines, WeftRenderingDecisionTest,
    testing::Values(
        // what, facts, gpu, cairo renderer, web without compositing, reason
        DecisionCase{"no render node", machine({}), false, true, true, no_node},
        DecisionCase{"a GPU", machine({"i915"}), true, false, false, "DRM render nodes (i915)"},
        DecisionCase{"a GPU beside a virtual GEM node", machine({"amdgpu", "vgem"}), true, false, false,
                     "DRM render nodes (amdgpu, vgem)"},
        DecisionCase{"only a virtual GEM node", machine({"vgem"}), false, true, true,
                     "no GPU behind the DRM render nodes (vgem)"},
        DecisionCase{"a node whose driver is unknown counts as a GPU", machine({""}), true, false, false,
                     "DRM render nodes (unknown driver)"},
        // Mesa told to rasterise in software, in the words Mesa takes for yes and no.
        DecisionCase{"a GPU, Mesa forced to software", machine({"i915"}, "1"), false, true, true, mesa_software},
        DecisionCase{"LIBGL_ALWAYS_SOFTWARE=true", machine({"i915"}, "true"), false, true, true, mesa_software},
        DecisionCase{"LIBGL_ALWAYS_SOFTWARE=YES", machine({"i915"}, "YES"), false, true, true, mesa_software},
        DecisionCase{"LIBGL_ALWAYS_SOFTWARE=y", machine({"i915"}, "y"), false, true, true, mesa_software},
        DecisionCase{"LIBGL_ALWAYS_SOFTWARE=0", machine({"i915"}, "0"), true, false, false, "DRM render nodes (i915)"},
        DecisionCase{"LIBGL_ALWAYS_SOFTWARE=false", machine({"i915"}, "false"), true, false, false,
                     "DRM render nodes (i915)"},
        DecisionCase{"LIBGL_ALWAYS_SOFTWARE empty", machine({"i915"}, ""), true, false, false,
                     "DRM render nodes (i915)"},
        // The user's own variables win, each over its own part only.
        DecisionCase{"no GPU, the user's GSK_RENDERER", machine({}, {}, "ngl"), false, false, true, no_node},
        DecisionCase{"no GPU, the user's WEBKIT_DISABLE_COMPOSITING_MODE=0", machine({}, {}, {}, "0"), false, true,
                     false, no_node},
        DecisionCase{"no GPU, both the user's", machine({}, {}, "gl", "1"), false, false, false, no_node},
        DecisionCase{"a GPU, the user's software choices", machine({"i915"}, {}, "cairo", "1"), true, false, false,
                     "DRM render nodes (i915)"},
        // GTK ignores an empty GSK_RENDERER; WebKit reads its variable itself, set to anything.
        DecisionCase{"an empty GSK_RENDERER is no choice", machine({}, {}, ""), false, true, true, no_node},
        DecisionCase{"an empty WEBKIT_DISABLE_COMPOSITING_MODE is the user's", machine({}, {}, {}, ""), false, true,
                     false, no_node}));

struct DescriptionCase {
  std::string what;
  weft::RenderingFacts facts;
  std::string line;
};

class WeftRenderingDescriptionTest : public testing::TestWithParam<DescriptionCase> {};

TEST_P(WeftRenderingDescriptionTest, SaysWhatWasChosenAndWhy) {
  const DescriptionCase& c = GetParam();
  EXPECT_EQ(weft::describe_rendering_path(c.facts, weft::decide_rendering_path(c.facts)), c.line) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WeftRenderingDescriptionTest,
    testing::Values(
        DescriptionCase{"software", machine({}),
                        "rendering in software: no DRM render node under /dev/dri; GTK: cairo renderer; WebKit: "
                        "without compositing"},
        DescriptionCase{"GPU", machine({"amdgpu"}),
                        "rendering on the GPU: DRM render nodes (amdgpu); GTK: its default renderer; WebKit: its "
                        "default compositing"},
        DescriptionCase{"the user's choices", machine({}, {}, "gl", "0"),
                        "rendering in software: no DRM render node under /dev/dri; GTK: GSK_RENDERER=gl (the "
                        "user's); WebKit: WEBKIT_DISABLE_COMPOSITING_MODE=0 (the user's)"}));

TEST(WeftRenderingFacts, ReadsTheVariablesFromTheEnvironment) {
  setenv("GSK_RENDERER", "ngl", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  const weft::RenderingFacts facts = weft::probe_rendering_facts();
  EXPECT_EQ(facts.gsk_renderer, Variable("ngl"));
  EXPECT_EQ(facts.webkit_disable_compositing_mode, Variable(""));
  EXPECT_EQ(facts.libgl_always_software, std::nullopt);
  unsetenv("GSK_RENDERER");
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
}

}  // namespace
