// The capability that lets the server's pages call the shell's commands.
#pragma once

#include "flavor.h"
#include "weft/acl.h"

namespace wexo {

// "page-ipc": `notify` and `set_badge` for pages in the main window whose URL is
// "https://" + one of the flavor's own hosts; never for local pages.
weft::CapabilityGrant page_ipc_capability(const Flavor& flavor);

}  // namespace wexo
