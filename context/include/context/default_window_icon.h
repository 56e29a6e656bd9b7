#pragma once

#include "weft/context.h"

namespace wexo::context {

// 32 x 32 RGBA, fully opaque.
weft::Image default_window_icon();

}  // namespace wexo::context
