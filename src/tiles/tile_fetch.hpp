#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "tiles/blocking_channel.hpp"
#include "tiles/http_client.hpp"
#include "tiles/tile_cache.hpp"
#include "tiles/tile_key.hpp"

namespace tarnvik {

inline constexpr std::chrono::milliseconds TILE_TIMEOUT{15'000};
inline constexpr std::size_t TILE_MAX_BODY = 1'000'000;

// Body of the thread "map-tiles": downloads the requested tiles from tile_server() one at a
// time in request order over one reused connection (none while the server is off for the
// run: every tile then fails), stores each in the disk cache and hands
// it to `fetched`, or records the key in `failed` with the time of its next try (the pause
// grows with every failure of the same tile); asks for a repaint after every tile.
// Returns when the sending end of `requests` is gone.
void tile_fetch_thread(BlockingReceiver<TileKey> requests, std::shared_ptr<FetchedTiles> fetched,
                       std::shared_ptr<FailedTiles> failed, std::function<void()> repaint,
                       HttpOptions http = {TILE_TIMEOUT, {}});

}  // namespace tarnvik
