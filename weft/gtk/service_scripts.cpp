// The services' page scripts, which every page of every web view gets.
#include "service_page_scripts.h"
#include "weft/services.h"

namespace weft {

std::string OpenerService::page_script() const { return service_scripts::opener; }
std::string DialogService::page_script() const { return service_scripts::dialog; }
std::string NotificationService::page_script() const { return service_scripts::notification; }

}  // namespace weft
