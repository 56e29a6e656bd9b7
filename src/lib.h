// The program's entry: assembles the application and runs it.
#pragma once

#include "weft/assets.h"
#include "weft/context.h"

namespace wexo {

// Never returns: the process ends when the application quits or fails to start.
[[noreturn]] void run_app();

// Body of the thread that creates the generated application context.
weft::AppContext build_app_context_thread(weft::AssetTable assets);

}  // namespace wexo
