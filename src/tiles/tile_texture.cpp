#include "tiles/tile_texture.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "tiles/tile_image.hpp"

namespace tarnvik {

namespace {

void evict(TileCache& cache, std::deque<TileKey>::iterator at) {
  const TileKey key = *at;
  cache.order.erase(at);
  if (auto it = cache.textures.find(key); it != cache.textures.end()) {
    cache.retired.push_back(it->second);
    cache.textures.erase(it);
  }
  if (auto it = cache.texture_bytes.find(key); it != cache.texture_bytes.end()) {
    cache.held_bytes -= it->second;
    cache.texture_bytes.erase(it);
  }
  cache.requested.erase(key);
}

bool over_bounds(const TileCache& cache) {
  return cache.order.size() > MAX_TILE_TEXTURES || cache.held_bytes > MAX_TILE_TEXTURE_BYTES;
}

// Evicts the oldest textures until both bounds hold, sparing the tiles in view: evicting one
// of those would only have it decoded again at once and evict the next, frame after frame.
// When only tiles in view are left, the new one `key` gives way.
void make_room(TileCache& cache, const TileKey& key) {
  while (over_bounds(cache)) {
    auto victim = std::find_if(cache.order.begin(), cache.order.end(), [&](const TileKey& k) {
      return !cache.in_view.contains(k) && !cache.shown.contains(k);
    });
    if (victim == cache.order.end()) {
      victim = std::find(cache.order.begin(), cache.order.end(), key);
      if (victim == cache.order.end()) return;  // cannot happen: `key` was just added
      evict(cache, victim);
      cache.crowded.insert(key);
      return;
    }
    evict(cache, victim);
  }
}

}  // namespace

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
  std::size_t& bytes_held = cache.texture_bytes[key];
  cache.held_bytes = cache.held_bytes - bytes_held + image->pixels.size();
  bytes_held = image->pixels.size();
  make_room(cache, key);
}

}  // namespace tarnvik
