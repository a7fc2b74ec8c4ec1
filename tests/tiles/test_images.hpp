#pragma once

#include <stb/stb_image_write.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tiles/texture_store.hpp"
#include "tiles/tile_image.hpp"

namespace tarnvik::test {

// A PNG of `channels`-byte pixels, width × height, encoded by stb_image_write.
inline std::string make_png(int width, int height, int channels,
                            const std::vector<std::uint8_t>& pixels) {
  std::string out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
      },
      &out, width, height, channels, pixels.data(), width * channels);
  return out;
}

// A small opaque tile whose colour encodes `seed`, so tiles can be told apart.
inline std::string tile_png(int seed = 0) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(seed + i);
  return make_png(4, 4, 3, rgb);
}

// The RGBA pixels the tile decoder makes of `png`.
inline std::vector<std::uint8_t> decode_rgba(const std::string& png) {
  auto image = decode_tile_image(png);
  return image ? image->pixels : std::vector<std::uint8_t>{};
}

// Records what the tile code does with textures.
class FakeTextureStore : public TextureStore {
 public:
  struct Texture {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
  };

  TextureId create(const std::string& name, int width, int height,
                   std::span<const std::uint8_t> rgba) override {
    TextureId id = ++last_id_;
    live[id] = Texture{name, width, height, {rgba.begin(), rgba.end()}};
    return id;
  }

  void release(TextureId id) override {
    if (live.erase(id) == 0) ++bad_releases;
    released.push_back(id);
  }

  std::map<TextureId, Texture> live;
  std::vector<TextureId> released;
  int bad_releases = 0;

 private:
  TextureId last_id_ = 0;
};

}  // namespace tarnvik::test
