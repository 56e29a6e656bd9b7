#include "context/default_window_icon.h"

#include <array>
#include <cstdint>

namespace wexo::context {

namespace {

constexpr std::uint32_t side = 32;

// The brand mark: a green disc on the window colour, drawn when the program is compiled.
constexpr std::array<std::uint8_t, side * side * 4> pixels = [] {
  std::array<std::uint8_t, side * side * 4> rgba{};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const int dx = 2 * static_cast<int>(x) + 1 - static_cast<int>(side);
      const int dy = 2 * static_cast<int>(y) + 1 - static_cast<int>(side);
      const bool inside = dx * dx + dy * dy <= 22 * 22;
      std::uint8_t* pixel = &rgba[(y * side + x) * 4];
      pixel[0] = inside ? 0x58 : 0x1A;
      pixel[1] = inside ? 0xD6 : 0x1B;
      pixel[2] = inside ? 0x8D : 0x1E;
      pixel[3] = 0xFF;
    }
  }
  return rgba;
}();

}  // namespace

weft::Image default_window_icon() { return {pixels, side, side}; }

}  // namespace wexo::context
