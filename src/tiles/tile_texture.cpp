#include "tiles/tile_texture.hpp"

#include <fmt/core.h>

#include "tiles/tile_image.hpp"

namespace tarnvik {

void tile_texture(TileCache& cache, TextureStore& store, const TileKey& key,
                  std::string_view bytes) {
  auto image = decode_tile_image(bytes);
  if (!image) return;

  TextureId id = store.create(fmt::format("tile{}_{}_{}", key.z, key.x, key.y), image->width,
                              image->height, image->pixels);
  if (auto [it, inserted] = cache.textures.try_emplace(key, id); !inserted) {
    cache.retired.push_back(it->second);
    it->second = id;
    // The key keeps one place in `order`: an older entry would otherwise evict the new
    // texture early and leave a stale key behind.
    std::erase(cache.order, key);
  }
  cache.order.push_back(key);

  while (cache.order.size() > MAX_TILE_TEXTURES) {
    TileKey oldest = cache.order.front();
    cache.order.pop_front();
    if (auto it = cache.textures.find(oldest); it != cache.textures.end()) {
      cache.retired.push_back(it->second);
      cache.textures.erase(it);
    }
    cache.requested.erase(oldest);
  }
}

}  // namespace tarnvik
