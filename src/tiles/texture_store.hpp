#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarnvik {

// Opaque handle of a texture held by the UI toolkit.
using TextureId = std::uint64_t;

// Where decoded tiles become drawable textures. The window implements it with GPU textures;
// the tile code only creates and releases.
class TextureStore {
 public:
  virtual ~TextureStore() = default;

  // Registers `rgba` (width × height pixels, 8-bit RGBA, not premultiplied, rows top to
  // bottom) under `name`, with linear filtering both ways, clamp-to-edge and no mipmaps.
  virtual TextureId create(const std::string& name, int width, int height,
                           std::span<const std::uint8_t> rgba) = 0;

  // Frees a texture returned by create. Each id is released at most once.
  virtual void release(TextureId id) = 0;
};

}  // namespace tarnvik
