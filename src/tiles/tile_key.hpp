#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarnvik {

// One Web-Mercator tile. x is already wrapped into 0 .. 2^z − 1; y is never outside it.
struct TileKey {
  std::uint8_t z = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;

  bool operator==(const TileKey&) const = default;
};

struct TileKeyHash {
  std::size_t operator()(const TileKey& k) const noexcept {
    std::uint64_t v = (std::uint64_t{k.z} << 56) ^ (std::uint64_t{k.x} << 28) ^ k.y;
    return std::hash<std::uint64_t>{}(v);
  }
};

// A downloaded tile on its way to the UI thread: the body exactly as received.
struct FetchedTile {
  TileKey key;
  std::string bytes;
};

}  // namespace tarnvik
