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
// In order: a loaded texture; nothing while the tile is requested, or failed and waiting for
// its retry; a fresh disk-cache file, read and decoded at once when the frame's decoding
// budget allows (a file that does not decode is not read again in this run, and a fresh
// file is never requested); otherwise the tile is requested from the "map-tiles" thread,
// which the first request starts with `repaint` and `http`. A file that cannot be read counts
// as absent, and so does one larger than a download may be or whose picture is larger than a
// tile can be.
std::optional<TextureId> tile_for_view(TileCache& cache, TextureStore& store, const TileKey& key,
                                       const std::function<void()>& repaint,
                                       const HttpOptions& http = {TILE_TIMEOUT, {}},
                                       TileClock::time_point now = TileClock::now());

// The frame step, before anything of the frame is drawn: releases the textures retired in
// the previous frame (its draw list has been drawn by now), then turns downloaded tiles into
// textures in arrival order, as far as the frame's decoding budget goes.
void take_fetched_tiles(TileCache& cache, TextureStore& store);

// After the map's tiles of a frame: withdraws the queued requests for tiles that were not
// looked up in this frame, so the download thread goes on with the tiles in view. True when
// decoding was left for a later frame, which then needs a repaint.
bool finish_tile_frame(TileCache& cache);

}  // namespace tarnvik
