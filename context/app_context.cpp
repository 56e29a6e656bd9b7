/*
 * Assembles the AppContext that describes Wexo World to the framework, using only constants
 * compiled into the program. These are the product settings and packaging values, package metadata
 * parsed from the version text, the permission manifests and command grants declared in
 * permissions.h, and the icons. build_app_context is the only entry point, and the helpers in the
 * anonymous namespace are called only from it. A version text that fails to parse makes
 * package_meta throw, so no partial context is returned.
 */
#include "context/app_context.h"

#include <stdexcept>

#include "context/default_window_icon.h"
#include "context/permissions.h"

namespace wexo::context {

// The icon set of icons/, embedded when the program is built.
std::string_view icon_32x32_png();
std::string_view icon_128x128_png();
std::string_view icon_128x128_at_2x_png();

namespace {

constexpr const char* product_name = "Wexo World";
// Both the settings and the package metadata read this one constant, so they cannot report
// different versions.
constexpr const char* version_text = "0.1.0";

weft::AppSettings app_settings() {
  weft::AppSettings settings;
  settings.product_name = product_name;
  settings.version = version_text;
  settings.bundle_identifier = "example.wexo.desktop";
  settings.frontend_folder = "../www";
  settings.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
  settings.packaging = {
      .minimum_macos_version = "10.13",
      .minimum_ios_version = "15.0",
      .rpm_release = "1",
      .dmg_window_size = {660, 400},
      .dmg_app_position = {180, 170},
      .dmg_applications_folder_position = {480, 170},
      .android_min_sdk = 24,
      .windows_webview_install_mode = "downloadBootstrapper silent",
  };
  // The deep-link scheme goes into the plugin's own settings under the key "deep-link", the same
  // name as the manifest that guards that plugin's commands.
  settings.plugin_settings.emplace("deep-link", weft::Json{{"desktop", {{"schemes", {"viduroded"}}}}});
  return settings;
}

weft::PackageMeta package_meta() {
  auto version = weft::parse_version(version_text);
  // Only a broken compiled-in version text can fail here; the context thread reports it.
  if (!version) throw std::runtime_error("the package version is not a semantic version: " + version.error().message);
  return {product_name, std::move(version).value(), "", "Wexo World desktop shell", "wexo-desktop"};
}

}  // namespace

weft::AppContext build_app_context(const weft::AssetTable& assets) {
  weft::AppContext context;
  context.settings = app_settings();
  context.assets = assets;
  context.package = package_meta();
  context.manifests = build_permission_manifests();
  context.command_grants = build_command_grants();
  context.default_window_icon = default_window_icon();
  context.icon_images = {icon_32x32_png(), icon_128x128_png(), icon_128x128_at_2x_png()};
  // True because build_permission_manifests puts the app's own manifest under
  // weft::app_manifest_name.
  context.has_app_manifest = true;
  return context;
}

}  // namespace wexo::context
