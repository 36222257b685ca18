#include <cmath>

#include "config/app_context.hpp"

namespace corvane {

// A violet disc with a light ring, drawn from constants so no file is read.
fw::Icon default_window_icon() {
  fw::Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      if (r > 15.5) continue;
      const bool ring = r > 9 && r < 12 && !(dx > 4 && std::abs(dy) < 5);  // an open "C"
      p[0] = ring ? 0xf5 : 0x7c;
      p[1] = ring ? 0xf3 : 0x3a;
      p[2] = ring ? 0xff : 0xed;
      p[3] = 0xff;
    }
  }
  return icon;
}

}  // namespace corvane
