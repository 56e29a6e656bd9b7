/*
 * Builds the page-ipc grant: main window only, no local pages, the notify and set-badge
 * permissions, and one https wildcard per flavor host. With no hosts, remote stays unset.
 */
#include "page_capability.h"

namespace wexo {

weft::CapabilityGrant page_ipc_capability(const Flavor& flavor) {
  weft::CapabilityGrant capability;
  capability.identifier = "page-ipc";
  capability.local = false;
  capability.windows = {"main"};
  capability.permissions = {"allow-notify", "allow-set-badge"};
  for (const std::string& host : flavor.allowNavigation) {
    if (!capability.remote) capability.remote.emplace();
    capability.remote->push_back("https://" + host + "/*");
  }
  return capability;
}

}  // namespace wexo
