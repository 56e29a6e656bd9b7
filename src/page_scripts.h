// Scripts that tell the main window's pages about the flavor, run at the start
// of every document of the main frame. The web engine runs them in the
// pop-ups that the main window opens as well, whose pages must not get these
// globals: there they see an opener and set nothing.
#pragma once

#include <string>

#include "flavor.h"

namespace wexo {

// Sets WEXO_SERVER_URL on the application's own local pages (the offline page).
std::string server_url_script(const Flavor& flavor);
// Sets WEXO_DESKTOP_SCHEME on pages of the flavor's own hosts.
std::string desktop_scheme_script(const Flavor& flavor);

}  // namespace wexo
