#pragma once

#include <functional>
#include <optional>

#include "tiles/http_client.hpp"
#include "tiles/texture_store.hpp"
#include "tiles/tile_cache.hpp"
#include "tiles/tile_fetch.hpp"
#include "tiles/tile_key.hpp"

namespace tarnvik {

// The map view's question for one visible tile in one frame: the texture to draw, if any.
// In order: a loaded texture; nothing while the tile is requested or has failed; a fresh
// disk-cache file decoded at once (never requested while fresh, even if it does not decode);
// otherwise the tile is requested from the "map-tiles" thread, which the first request starts
// with `repaint` and `http`.
std::optional<TextureId> tile_for_view(TileCache& cache, TextureStore& store, const TileKey& key,
                                       const std::function<void()>& repaint,
                                       const HttpOptions& http = {TILE_TIMEOUT, {}});

// The frame step's half: turns every downloaded tile into a texture, in arrival order.
void take_fetched_tiles(TileCache& cache, TextureStore& store);

}  // namespace tarnvik
