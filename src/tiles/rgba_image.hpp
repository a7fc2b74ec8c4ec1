#pragma once

#include <cstdint>
#include <vector>

namespace tarnvik {

// Decoded pixels: 8-bit RGBA, not premultiplied, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

// A picture's size as its header gives it.
struct ImageSize {
  int width = 0;
  int height = 0;
};

}  // namespace tarnvik
