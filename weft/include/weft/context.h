// The compiled-in description of an application that the framework keeps for
// the life of the process: configuration, package information, icons, the
// embedded assets and the access-control tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "weft/acl.h"
#include "weft/assets.h"
#include "weft/json.h"
#include "weft/version.h"

namespace weft {

struct Image {
  std::span<const std::uint8_t> rgba;  // 8 bits a channel, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

// Values for installers and other target platforms; nothing reads them at run time.
struct PackagingSettings {
  std::string minimum_macos_version;
  std::string minimum_ios_version;
  std::string rpm_release;
  Size dmg_window_size;
  Position dmg_app_position;
  Position dmg_applications_folder_position;
  std::uint32_t android_min_sdk = 0;
  std::string windows_webview_install_mode;
};

struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string bundle_identifier;
  std::string frontend_folder;
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugin_settings;  // service name -> its settings
  std::optional<std::string> content_security_policy;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  PackagingSettings packaging;
};

struct PackageMeta {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppSettings settings;
  AssetTable assets;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  // The application's icon as PNG images of several sizes. Every window of the
  // application carries it (task bars and window switchers show it); without
  // any, windows carry the default window icon.
  std::vector<std::string_view> icon_images;
  PackageMeta package;
  PermissionManifests manifests;
  CommandGrants command_grants;
  CommandGrants denied_commands;
  ScopeTables scopes;
  bool has_app_manifest = false;
  std::optional<std::vector<std::string>> global_page_scripts;
};

}  // namespace weft
