/*
 * Builds the application context once per test from the embedded assets and checks it against
 * literal expectations. These cover its settings and package metadata, its single plugin entry,
 * the default window icon, the permission tables and the asset list. Each test reads the same
 * const fixture member, so no test depends on another's order.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class ContextAppContext : public testing::Test {
 protected:
  // Built anew by the fixture for every test; being const, no test can change what the next one
  // sees.
  const weft::AppContext context = wexo::context::build_app_context(wexo::context::embedded_assets());
};

TEST_F(ContextAppContext, DescribesWexoWorld) {
  EXPECT_EQ(context.settings.product_name, "Wexo World");
  EXPECT_EQ(context.package.name, "Wexo World");
  EXPECT_EQ(context.settings.version, "0.1.0");
  // The parsed package version must agree with the settings version string, with both trailing
  // strings empty.
  EXPECT_EQ(context.package.version, (weft::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "Wexo World desktop shell");
  EXPECT_EQ(context.package.package_name, "wexo-desktop");
  EXPECT_EQ(context.settings.bundle_identifier, "example.wexo.desktop");
  EXPECT_EQ(context.settings.frontend_folder, "../www");
  EXPECT_EQ(context.settings.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  // Both optional members must be absent, so the context carries no app icon and no global page
  // scripts.
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.global_page_scripts);
}

TEST_F(ContextAppContext, NamesOnlyTheProductionSchemeForTheDeepLinkService) {
  // ASSERT on the size first, so any added plugin entry fails here before the lookup below.
  ASSERT_EQ(context.settings.plugin_settings.size(), 1u);
  EXPECT_EQ(context.settings.plugin_settings.at("deep-link"),
            (weft::Json{{"desktop", {{"schemes", {"viduroded"}}}}}));
}

TEST_F(ContextAppContext, HasAnOpaque32By32DefaultWindowIcon) {
  ASSERT_TRUE(context.default_window_icon);
  const weft::Image& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Starting at index 3 and stepping by 4 visits only the alpha byte of each pixel; streaming the
  // index names the first byte that is not 255.
  for (std::size_t alpha = 3; alpha < icon.rgba.size(); alpha += 4) ASSERT_EQ(icon.rgba[alpha], 255) << alpha;
}

TEST_F(ContextAppContext, CarriesThePermissionTablesAndTheOfflinePage) {
  // These counts must match the manifest and grant counts checked in the permission tests.
  EXPECT_EQ(context.manifests.size(), 15u);
  EXPECT_EQ(context.command_grants.size(), 92u);
  EXPECT_TRUE(context.denied_commands.empty());
  EXPECT_TRUE(context.scopes.by_number.empty());
  EXPECT_TRUE(context.scopes.by_name.empty());
  EXPECT_TRUE(context.has_app_manifest);
  // Exactly one asset, so the offline page is the only file the context serves.
  ASSERT_EQ(weft::list_assets(context.assets).size(), 1u);
  EXPECT_EQ(weft::list_assets(context.assets).front().path, "/index.html");
}

}  // namespace
