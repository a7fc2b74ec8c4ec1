#pragma once

#include <array>
#include <cstdint>

namespace tarnvik {

// An 8-bit-per-channel colour with straight alpha, free of any toolkit type.
struct Rgba {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
  std::uint8_t a = 255;

  bool operator==(const Rgba&) const = default;
};

// One opaque colour per channel group index, for its button, map lines and gauge.
inline constexpr std::array<Rgba, 3> GROUP_COLOURS = {{
    {40, 130, 255},
    {255, 150, 30},
    {175, 90, 230},
}};

}  // namespace tarnvik
