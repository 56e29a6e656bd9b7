// The application context: everything that describes Wexo World to the framework.
#pragma once

#include "weft/assets.h"
#include "weft/context.h"

namespace wexo::context {

// The front-end folder (www/), compressed into the program by the build.
weft::AssetTable embedded_assets();

// Builds the whole record from compiled-in constants; copies `assets`.
weft::AppContext build_app_context(const weft::AssetTable& assets);

}  // namespace wexo::context
