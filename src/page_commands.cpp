#include "page_commands.h"

namespace wexo {

bool dispatch_command(weft::CommandCall&) { return false; }

}  // namespace wexo
