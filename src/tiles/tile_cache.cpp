/*
 * Builds the disk path of each tile's cache file, writes downloaded tiles there, and supplies the
 * two time rules of the tile cache: how long to wait before retrying a failed download and whether
 * a cached file is still young enough to use.
 */
#include "tiles/tile_cache.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"

namespace tarnvik {

std::filesystem::path tile_cache_path(const TileKey& key) {
  std::filesystem::path base;
  if (auto local = platform::local_app_data_dir()) {
    base = *local / "Tarnvik";
  } else if (auto own = platform::private_temp_dir()) {
    base = *own;
  } else {
    return {};
  }
  return base / "tiles" / fmt::format("{}", key.z) / fmt::format("{}", key.x) /
         fmt::format("{}.png", key.y);
}

void store_tile_file(const TileKey& key, std::string_view bytes) {
  const std::filesystem::path path = tile_cache_path(key);
  if (path.empty()) return;  // nowhere private to keep it
  std::error_code ec;
  // The error code keeps a failure here from throwing; it is not checked, since a failed write is
  // ignored the same way.
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)platform::replace_file_atomically(path, bytes);
}

std::chrono::seconds tile_retry_pause(int failures) {
  std::chrono::seconds pause = TILE_RETRY_FIRST;
  // Doubles once per failure after the first: 3 failures give 60 → 120 → 240 s, while 0 or 1 give
  // 60 s. At 7 failures the pause reaches 3840 s and the min below caps it to 3600.
  for (int i = 1; i < failures && pause < TILE_RETRY_MAX; ++i) pause *= 2;
  return std::min(pause, TILE_RETRY_MAX);
}

bool tile_file_fresh(std::filesystem::file_time_type modified,
                     std::filesystem::file_time_type now) {
  auto age = now - modified;
  // A negative age means the file is dated after `now`, so it counts as stale.
  return age >= decltype(age)::zero() && age < TILE_CACHE_MAX_AGE;
}

}  // namespace tarnvik
