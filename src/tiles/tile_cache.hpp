#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tiles/blocking_channel.hpp"
#include "tiles/texture_store.hpp"
#include "tiles/tile_key.hpp"

namespace tarnvik {

inline constexpr std::size_t MAX_TILE_TEXTURES = 300;

// A cached tile file is used while 0 ≤ age < 30 days; a file dated in the future is not.
inline constexpr std::chrono::seconds TILE_CACHE_MAX_AGE{2'592'000};

// Downloaded tiles waiting for the UI thread, filled by "map-tiles".
class FetchedTiles {
 public:
  void push(FetchedTile tile) {
    std::lock_guard lock(mutex_);
    tiles_.push_back(std::move(tile));
  }
  // Everything in arrival order, leaving the list empty.
  std::vector<FetchedTile> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(tiles_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<FetchedTile> tiles_;
};

// Keys whose download failed; only grows during a run.
class FailedTiles {
 public:
  void insert(const TileKey& key) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
  }
  bool contains(const TileKey& key) {
    std::lock_guard lock(mutex_);
    return keys_.contains(key);
  }

 private:
  std::mutex mutex_;
  std::unordered_set<TileKey, TileKeyHash> keys_;
};

// The application's tiles. Everything except `fetched` and `failed` belongs to the UI thread.
// Textures still held when the cache is destroyed are released by the store's owner.
struct TileCache {
  std::optional<BlockingSender<TileKey>>
      requests;               // created with the "map-tiles" thread on first need
  std::deque<TileKey> order;  // keys of `textures`, oldest first
  std::unordered_map<TileKey, TextureId, TileKeyHash> textures;
  std::unordered_set<TileKey, TileKeyHash> requested;  // sent to the thread; never asked again
  std::shared_ptr<FetchedTiles> fetched = std::make_shared<FetchedTiles>();
  std::shared_ptr<FailedTiles> failed = std::make_shared<FailedTiles>();
};

// <local application data>/Tarnvik/tiles/z/x/y.png, or the same under the temporary folder
// when there is no local application-data folder.
std::filesystem::path tile_cache_path(const TileKey& key);

// Whether a file modified at `modified` may still be used at `now`.
bool tile_file_fresh(std::filesystem::file_time_type modified, std::filesystem::file_time_type now);

}  // namespace tarnvik
