// The application menu.
#pragma once

#include <string>

#include "weft/app.h"
#include "weft/menu.h"

namespace wexo {

weft::Result<weft::Menu> build_menu(const weft::App& app);
void handle_menu_event(const weft::App& app, const std::string& item_id);

}  // namespace wexo
