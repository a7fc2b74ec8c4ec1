#include "tiles/tile_lookup.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/thread_name.hpp"
#include "tiles/tile_texture.hpp"

namespace tarnvik {

namespace {

// The whole file when it exists, is fresh and can be read; nullopt otherwise.
std::optional<std::string> read_fresh_file(const TileKey& key) {
  std::filesystem::path path = tile_cache_path(key);
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(path, ec);
  if (ec || !tile_file_fresh(modified, std::filesystem::file_time_type::clock::now()))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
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
                                       const HttpOptions& http) {
  if (auto it = cache.textures.find(key); it != cache.textures.end()) return it->second;
  if (cache.requested.contains(key)) return std::nullopt;
  if (cache.failed->contains(key)) return std::nullopt;
  if (auto bytes = read_fresh_file(key)) {
    tile_texture(cache, store, key, *bytes);
    if (auto it = cache.textures.find(key); it != cache.textures.end()) return it->second;
    return std::nullopt;
  }
  request_tile(cache, key, repaint, http);
  return std::nullopt;
}

void take_fetched_tiles(TileCache& cache, TextureStore& store) {
  for (FetchedTile& tile : cache.fetched->take_all())
    tile_texture(cache, store, tile.key, tile.bytes);
}

}  // namespace tarnvik
