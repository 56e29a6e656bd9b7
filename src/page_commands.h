// The page's native commands.
#pragma once

#include "weft/command.h"

namespace wexo {

// Handles the commands the shell knows; false leaves the call to the platform's not-found answer.
bool dispatch_command(weft::CommandCall& call);

}  // namespace wexo
