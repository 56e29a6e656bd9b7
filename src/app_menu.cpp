#include "app_menu.h"

namespace wexo {

// The platform's default menu bar, unchanged for now.
weft::Result<weft::Menu> build_menu(const weft::App& app) { return weft::default_menu(app); }

void handle_menu_event(const weft::App&, const std::string&) {}

}  // namespace wexo
