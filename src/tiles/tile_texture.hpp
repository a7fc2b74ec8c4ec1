#pragma once

#include <string_view>

#include "tiles/texture_store.hpp"
#include "tiles/tile_cache.hpp"
#include "tiles/tile_key.hpp"

namespace tarnvik {

// Decodes `bytes` and stores the result as the texture "tile{z}_{x}_{y}" for `key`, replacing
// an older one; then evicts the oldest textures beyond MAX_TILE_TEXTURES or
// MAX_TILE_TEXTURE_BYTES, also forgetting that they were requested. Tiles looked up in this
// or the last frame are evicted only when no other is left, and then the new tile gives way
// instead (it goes to `cache.crowded`). Replaced and evicted textures go to
// `cache.retired`, to be released once the frame is drawn. Bytes that do not decode change
// nothing.
void tile_texture(TileCache& cache, TextureStore& store, const TileKey& key,
                  std::string_view bytes);

}  // namespace tarnvik
