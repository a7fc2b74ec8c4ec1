#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tiles/blocking_channel.hpp"
#include "tiles/texture_store.hpp"
#include "tiles/tile_key.hpp"

namespace tarnvik {

inline constexpr std::size_t MAX_TILE_TEXTURES = 300;
// What the textures may take together: what MAX_TILE_TEXTURES tiles of 256 × 256 RGBA pixels
// take. Larger pictures are reduced to that size when decoded, so both bounds agree.
inline constexpr std::size_t MAX_TILE_TEXTURE_BYTES = MAX_TILE_TEXTURES * 256 * 256 * 4;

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

using TileClock = std::chrono::steady_clock;

// The pause before a failed tile is asked for again: a minute after the first failure,
// doubling with every further one, at most an hour.
inline constexpr std::chrono::seconds TILE_RETRY_FIRST{60};
inline constexpr std::chrono::seconds TILE_RETRY_MAX{3600};
std::chrono::seconds tile_retry_pause(int failures);

// Keys whose download failed, each with the moment it may be asked for again.
class FailedTiles {
 public:
  enum class State { Absent, Waiting, Due };

  void insert(const TileKey& key, TileClock::time_point retry_at) {
    std::lock_guard lock(mutex_);
    keys_[key] = retry_at;
  }
  // Waiting while the pause lasts; Due once it is over, and the key is then forgotten here so
  // that it can be asked for again.
  State poll(const TileKey& key, TileClock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return State::Absent;
    if (now < it->second) return State::Waiting;
    keys_.erase(it);
    return State::Due;
  }
  bool contains(const TileKey& key) {
    std::lock_guard lock(mutex_);
    return keys_.contains(key);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<TileKey, TileClock::time_point, TileKeyHash> keys_;
};

// How long the UI thread may spend decoding tiles in one frame; the first tile of a frame
// is always decoded, the rest wait for the next frames.
inline constexpr std::chrono::microseconds TILE_DECODE_BUDGET{3000};

// The application's tiles. Everything except `fetched` and `failed` belongs to the UI thread.
// Textures still held when the cache is destroyed are released by the store's owner.
struct TileCache {
  std::optional<BlockingSender<TileKey>>
      requests;               // created with the "map-tiles" thread on first need
  std::deque<TileKey> order;  // keys of `textures`, oldest first
  std::unordered_map<TileKey, TextureId, TileKeyHash> textures;
  std::unordered_set<TileKey, TileKeyHash> requested;  // sent to the thread, not yet given up
  std::shared_ptr<FetchedTiles> fetched = std::make_shared<FetchedTiles>();
  std::shared_ptr<FailedTiles> failed = std::make_shared<FailedTiles>();

  // Fresh cache files that did not decode: not read again in this run.
  std::unordered_set<TileKey, TileKeyHash> undecodable;
  // Downloaded tiles left for a later frame by the decoding budget, oldest first.
  std::deque<FetchedTile> waiting;
  // Textures replaced or evicted in this frame, whose draw list may still show them: they
  // are released at the next frame step, once that list has been drawn.
  std::vector<TextureId> retired;
  // Keys looked up in this frame; queued requests for any other key are withdrawn.
  std::unordered_set<TileKey, TileKeyHash> in_view;
  // Keys looked up in the last whole frame. Eviction spares these and `in_view`.
  std::unordered_set<TileKey, TileKeyHash> shown;
  // The bytes of each texture in `textures`, and their sum.
  std::unordered_map<TileKey, std::size_t, TileKeyHash> texture_bytes;
  std::size_t held_bytes = 0;
  // Tiles in view that found no room beside the other tiles in view: not decoded again until
  // a held tile has left the view.
  std::unordered_set<TileKey, TileKeyHash> crowded;

  std::chrono::microseconds decode_budget = TILE_DECODE_BUDGET;
  std::chrono::nanoseconds decode_spent{0};  // in this frame
  int decoded = 0;                           // tiles decoded in this frame
  bool decode_deferred = false;              // a tile was left for a later frame
};

// <local application data>/Tarnvik/tiles/z/x/y.png, else tiles/z/x/y.png in this user's
// private folder in the temporary folder; empty when neither can be had (the tile is then
// downloaded and shown, but not kept).
std::filesystem::path tile_cache_path(const TileKey& key);

// Writes `bytes` as the cache file of `key`, creating its folders, so that a reader in this
// or another instance finds either an older whole file, the new whole file or none, also
// while two instances store the same tile. Failures are ignored: the tile is still shown
// from memory and downloaded again in a later run.
void store_tile_file(const TileKey& key, std::string_view bytes);

// Whether a file modified at `modified` may still be used at `now`.
bool tile_file_fresh(std::filesystem::file_time_type modified, std::filesystem::file_time_type now);

}  // namespace tarnvik
