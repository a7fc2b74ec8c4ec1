#include "tiles/tile_fetch.hpp"

#include <fmt/core.h>

#include <fstream>
#include <unordered_map>

#include "tiles/service_settings.hpp"

namespace tarnvik {

namespace {

// Writes beside the target and renames, so that neither this nor another instance ever reads
// a half-written tile as fresh. Failures are ignored: the tile is still shown from memory.
void store_tile_file(const TileKey& key, const std::string& bytes) {
  std::filesystem::path path = tile_cache_path(key);
  if (path.empty()) return;  // nowhere private to keep it
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path partial = path;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(partial, ec);
      return;
    }
  }
  std::filesystem::rename(partial, path, ec);
  if (ec) std::filesystem::remove(partial, ec);
}

}  // namespace

void tile_fetch_thread(BlockingReceiver<TileKey> requests, std::shared_ptr<FetchedTiles> fetched,
                       std::shared_ptr<FailedTiles> failed, std::function<void()> repaint,
                       HttpOptions http) {
  const std::string server = tile_server();
  HttpAgent agent(http, user_agent());
  // Failures in a row per tile, for the growing pause before the next try.
  std::unordered_map<TileKey, int, TileKeyHash> failures;
  while (auto key = requests.receive()) {
    auto body = agent.get(fmt::format("https://{}/{}/{}/{}.png", server, key->z, key->x, key->y),
                          TILE_MAX_BODY);
    if (body) {
      failures.erase(*key);
      store_tile_file(*key, *body);
      fetched->push(FetchedTile{*key, std::move(*body)});
    } else {
      failed->insert(*key, TileClock::now() + tile_retry_pause(++failures[*key]));
    }
    if (repaint) repaint();
  }
}

}  // namespace tarnvik
