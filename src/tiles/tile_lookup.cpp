#include "tiles/tile_lookup.hpp"

#include <system_error>
#include <thread>

#include "platform/regular_file.hpp"
#include "platform/thread_name.hpp"
#include "tiles/tile_image.hpp"
#include "tiles/tile_texture.hpp"

namespace tarnvik {

namespace {

bool fresh_file(const std::filesystem::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(path, ec);
  return !ec && tile_file_fresh(modified, std::filesystem::file_time_type::clock::now());
}

bool may_decode(const TileCache& cache) {
  return cache.decoded == 0 || cache.decode_spent < cache.decode_budget;
}

void count_decode(TileCache& cache, TileClock::time_point started) {
  cache.decode_spent += TileClock::now() - started;
  ++cache.decoded;
}

void request_tile(TileCache& cache, const TileKey& key, const std::function<void()>& repaint,
                  const HttpOptions& http) {
  cache.requested.insert(key);
  if (!cache.requests) {
    auto [sender, receiver] = make_blocking_channel<TileKey>();
    cache.requests.emplace(std::move(sender));
    try {
      std::thread([receiver = std::move(receiver), fetched = cache.fetched, failed = cache.failed,
                   repaint, http]() mutable {
        platform::set_current_thread_name("map-tiles");
        tile_fetch_thread(std::move(receiver), std::move(fetched), std::move(failed),
                          std::move(repaint), std::move(http));
      }).detach();
    } catch (const std::system_error&) {
      // Without the thread the requests stay unanswered and the tiles blank.
    }
  }
  cache.requests->send(key);
}

}  // namespace

std::optional<TextureId> tile_for_view(TileCache& cache, TextureStore& store, const TileKey& key,
                                       const std::function<void()>& repaint,
                                       const HttpOptions& http, TileClock::time_point now) {
  cache.in_view.insert(key);
  if (auto it = cache.textures.find(key); it != cache.textures.end()) return it->second;
  const bool sent = cache.requested.contains(key);
  switch (cache.failed->poll(key, now)) {
    case FailedTiles::State::Waiting:
      return std::nullopt;
    case FailedTiles::State::Due:
      cache.requested.erase(key);  // its download failed and the pause is over: once more
      break;
    case FailedTiles::State::Absent:
      if (sent) return std::nullopt;  // on its way, or downloaded but not an image
      break;
  }
  if (cache.undecodable.contains(key) || cache.crowded.contains(key)) return std::nullopt;

  const std::filesystem::path path = tile_cache_path(key);
  if (fresh_file(path)) {
    if (!may_decode(cache)) {
      cache.decode_deferred = true;
      return std::nullopt;
    }
    const auto started = TileClock::now();
    // No tile is larger than a download may be; a larger file counts as absent unread.
    auto bytes = platform::read_regular_file(path, TILE_MAX_BODY);
    // A file claiming a picture larger than any tile is not decoded; it is downloaded anew.
    if (bytes && !oversized_tile_image(*bytes)) {
      tile_texture(cache, store, key, *bytes);
      count_decode(cache, started);
      if (auto it = cache.textures.find(key); it != cache.textures.end()) return it->second;
      if (cache.crowded.contains(key)) return std::nullopt;  // decoded, but no room
      // Decoding the same broken file on every frame would cost a core for 30 days.
      cache.undecodable.insert(key);
      return std::nullopt;
    }
  }
  request_tile(cache, key, repaint, http);
  return std::nullopt;
}

void take_fetched_tiles(TileCache& cache, TextureStore& store) {
  for (TextureId id : cache.retired) store.release(id);
  cache.retired.clear();
  cache.decode_spent = {};
  cache.decoded = 0;
  cache.decode_deferred = false;

  for (FetchedTile& tile : cache.fetched->take_all()) cache.waiting.push_back(std::move(tile));
  while (!cache.waiting.empty() && may_decode(cache)) {
    const FetchedTile tile = std::move(cache.waiting.front());
    cache.waiting.pop_front();
    const auto started = TileClock::now();
    tile_texture(cache, store, tile.key, tile.bytes);
    count_decode(cache, started);
  }
}

bool finish_tile_frame(TileCache& cache) {
  if (cache.requests) {
    for (const TileKey& key :
         cache.requests->withdraw_if([&](const TileKey& k) { return !cache.in_view.contains(k); }))
      cache.requested.erase(key);
  }
  // A tile that found no room may find it once a held tile is out of view.
  bool retry = false;
  if (!cache.crowded.empty()) {
    for (const auto& entry : cache.textures) {
      if (!cache.in_view.contains(entry.first)) {
        retry = true;
        break;
      }
    }
    if (retry) cache.crowded.clear();
  }
  cache.shown = std::move(cache.in_view);
  cache.in_view.clear();
  return retry || cache.decode_deferred || !cache.waiting.empty();
}

}  // namespace tarnvik
