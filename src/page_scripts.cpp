#include "page_scripts.h"

#include "weft/assets.h"
#include "weft/json.h"

namespace wexo {

// Values are spliced in as JSON text, so no value can end the statement early.

std::string server_url_script(const Flavor& flavor) {
  return "if (location.protocol === \"" + std::string(weft::local_asset_scheme) +
         ":\") window.WEXO_SERVER_URL = " + weft::to_json_text(flavor.serverUrl);
}

std::string desktop_scheme_script(const Flavor& flavor) {
  // Pop-ups run the main window's scripts too (see the header): a page with an opener is one of them.
  return "if (window.opener === null && " + weft::to_json_text(flavor.allowNavigation) +
         ".includes(location.hostname)) window.WEXO_DESKTOP_SCHEME = " + weft::to_json_text(flavor.scheme);
}

}  // namespace wexo
