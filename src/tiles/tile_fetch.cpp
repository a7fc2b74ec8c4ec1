#include "tiles/tile_fetch.hpp"

#include <fmt/core.h>

#include <optional>
#include <unordered_map>

#include "tiles/service_settings.hpp"

namespace tarnvik {

void tile_fetch_thread(BlockingReceiver<TileKey> requests, std::shared_ptr<FetchedTiles> fetched,
                       std::shared_ptr<FailedTiles> failed, std::function<void()> repaint,
                       HttpOptions http) {
  // Without a server (one set that does not fit) every tile fails without a request.
  const std::optional<std::string> server = tile_server();
  HttpAgent agent(http, user_agent());
  // Failures in a row per tile, for the growing pause before the next try.
  std::unordered_map<TileKey, int, TileKeyHash> failures;
  while (auto key = requests.receive()) {
    auto body =
        server ? agent.get(fmt::format("https://{}/{}/{}/{}.png", *server, key->z, key->x, key->y),
                           TILE_MAX_BODY)
               : std::unexpected(std::string("the tile server is off for this run"));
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
