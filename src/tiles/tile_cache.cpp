#include "tiles/tile_cache.hpp"

#include <fmt/core.h>

#include "platform/folders.hpp"

namespace tarnvik {

std::filesystem::path tile_cache_path(const TileKey& key) {
  std::filesystem::path base = platform::local_app_data_dir().value_or(platform::temp_dir());
  return base / "Tarnvik" / "tiles" / fmt::format("{}", key.z) / fmt::format("{}", key.x) /
         fmt::format("{}.png", key.y);
}

bool tile_file_fresh(std::filesystem::file_time_type modified,
                     std::filesystem::file_time_type now) {
  auto age = now - modified;
  return age >= decltype(age)::zero() && age < TILE_CACHE_MAX_AGE;
}

}  // namespace tarnvik
