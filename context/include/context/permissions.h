// The compiled-in permission tables of Wexo World: the permission manifests of
// the application, the core services and the plugin services, and the static
// grants that let local pages in the main window use the core defaults.
#pragma once

#include "weft/acl.h"

namespace wexo::context {

// The fifteen manifests, from "__app-acl__" to "opener".
weft::PermissionManifests build_permission_manifests();

// The core default commands (the resolution of "core:default"), each granted
// to local pages in the window "main".
weft::CommandGrants build_command_grants();

}  // namespace wexo::context
