// The application's icon on its windows, as the desktop reads it from the X
// server (_NET_WM_ICON): the icon set of icons/ at each of its sizes, on the
// main window and on sign-in pop-ups, from a program run in its build folder.
#include <gtest/gtest.h>

#include <map>

#include "harness.h"
#include "standin_server.h"

namespace {

using namespace e2e;
using nlohmann::json;

constexpr const char* title = "Wexo World";
constexpr unsigned long brand_green = 0xFF58D68D;  // ARGB, the icon's disc
constexpr unsigned long window_colour = 0xFF1A1B1E;  // its background

// The icons in _NET_WM_ICON by width: width, height, then ARGB rows.
std::map<unsigned long, std::vector<unsigned long>> icons_of(Display& display, unsigned long window) {
  std::map<unsigned long, std::vector<unsigned long>> icons;
  const auto data = display.cardinal_property(window, "_NET_WM_ICON");
  if (!data) return icons;
  for (std::size_t at = 0; at + 2 <= data->size();) {
    const unsigned long width = (*data)[at], height = (*data)[at + 1];
    if (at + 2 + width * height > data->size()) break;
    icons[width].assign(data->begin() + static_cast<long>(at), data->begin() + static_cast<long>(at + 2 + width * height));
    at += 2 + width * height;
  }
  return icons;
}

void expect_the_application_icon(Display& display, unsigned long window, const std::string& which) {
  const auto icons = icons_of(display, window);
  ASSERT_EQ(icons.size(), 3u) << which << " carries " << icons.size() << " icons";
  for (const unsigned long side : {32ul, 128ul, 256ul}) {
    SCOPED_TRACE(which + " at " + std::to_string(side));
    ASSERT_TRUE(icons.contains(side));
    const std::vector<unsigned long>& icon = icons.at(side);
    EXPECT_EQ(icon[1], side);
    auto pixel = [&](unsigned long x, unsigned long y) { return icon[2 + y * side + x] & 0xFFFFFFFFul; };
    EXPECT_EQ(pixel(side / 2, side / 2), brand_green);
    EXPECT_EQ(pixel(0, 0), window_colour);
  }
}

TEST(WindowIcon, TheMainWindowAndSignInPopUpsCarryTheApplicationsIconSet) {
  standin::Server server({});
  ShellProcess shell(flavors_document(server.origin(), {"localhost"}));
  Display display;
  WindowInfo main_window;
  ASSERT_NO_FATAL_FAILURE(wait_for_main_window(server, shell, display, main_window, /*focused=*/false));
  expect_the_application_icon(display, main_window.id, "the main window");

  const int ticket = server.run_script("return window.open('/page/popup-a', '', 'width=400,height=300') !== null");
  ASSERT_TRUE(server.wait_for_result(ticket, generous_limit()));
  std::optional<WindowInfo> popup;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const WindowInfo& window : display.windows_titled(title)) {
          if (window.id != main_window.id && window.viewable) popup = window;
        }
        return popup.has_value();
      },
      generous_limit()));
  expect_the_application_icon(display, popup->id, "the pop-up");
}

}  // namespace
