#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tiles/place_name.hpp"
#include "tiles/test_images.hpp"
#include "tiles/tile_image.hpp"
#include "tiles/tile_lookup.hpp"
#include "tiles/tile_texture.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {
namespace {

using nlohmann::json;

// Seeded, so a failure can be replayed; sizes and counts keep the run short.
class RandomInput {
 public:
  explicit RandomInput(std::uint32_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::string bytes(std::size_t max_len) {
    std::string s(below(max_len + 1), '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }

  // Text mixing ASCII, multi-byte UTF-8 and, now and then, broken sequences.
  std::string text() {
    static const char* pieces[] = {
        "a", "Z", " ", ",", "ß", "ö", "東", "😀", "\xC3", "\x80", "\xF4\x90\x80\x80"};
    std::string s;
    for (std::size_t n = below(90); n > 0; --n) s += pieces[below(std::size(pieces))];
    return s;
  }

  // A JSON value built mostly from the member names place_name looks at.
  json value(int depth) {
    static const char* keys[] = {"address", "display_name", "road", "pedestrian", "hamlet",
                                 "suburb",  "city",         "town", "village",    "municipality",
                                 "county",  "country",      "lat",  "lon",        "other"};
    switch (below(depth > 0 ? 7 : 5)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 1;
      case 2:
        return static_cast<double>(below(1000)) - 500.5;
      case 3:
      case 4:
        return text();
      case 5: {
        json a = json::array();
        for (std::size_t n = below(4); n > 0; --n) a.push_back(value(depth - 1));
        return a;
      }
      default: {
        json o = json::object();
        for (std::size_t n = below(8); n > 0; --n)
          o[keys[below(std::size(keys))]] = value(depth - 1);
        return o;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

TEST(TilesRobustness, PlaceNameOnArbitraryJson) {
  RandomInput in(20240611);
  for (int i = 0; i < 5000; ++i) {
    json v = in.value(4);
    std::string name = place_name(v);
    // Without a town the name is the display name, cut to 60 characters, or nothing.
    bool has_town = false;
    if (v.is_object())
      if (auto a = v.find("address"); a != v.end() && a->is_object())
        for (const char* town : {"city", "town", "village", "municipality", "county"})
          if (auto t = a->find(town); t != a->end() && t->is_string()) has_town = true;
    if (!has_town) {
      EXPECT_EQ(utf8_prefix(name, 60), name);
    }
  }
  // Arbitrary bytes that happen to parse, and ones that do not.
  for (int i = 0; i < 5000; ++i) {
    std::string raw = in.bytes(64);
    json v = json::parse(raw, nullptr, false);
    if (!v.is_discarded()) place_name(v);
  }
}

TEST(TilesRobustness, TileDecodeOnArbitraryBytes) {
  RandomInput in(7);
  TileCache cache;
  test::FakeTextureStore store;
  const std::string png = test::tile_png(3);
  const std::string big = test::make_png(64, 48, 4, std::vector<std::uint8_t>(64 * 48 * 4, 9));
  const std::string signatures[] = {"\x89PNG\r\n\x1a\n", "\xFF\xD8\xFF", "GIF89a", "BM"};
  for (int i = 0; i < 20000; ++i) {
    std::string bytes;
    switch (i % 3) {
      case 0:  // noise behind a real signature, so each decoder gets past its first check
        bytes = signatures[in.below(std::size(signatures))] + in.bytes(300);
        break;
      case 1: {  // a real image with a few bytes changed, cut or not
        bytes = in.below(2) ? png : big;
        for (std::size_t n = 1 + in.below(8); n > 0; --n)
          bytes[in.below(bytes.size())] = static_cast<char>(in.below(256));
        if (in.below(4) == 0) bytes.resize(in.below(bytes.size()));
        break;
      }
      default:
        bytes = in.bytes(500);
    }
    if (auto image = decode_tile_image(bytes)) {
      ASSERT_GT(image->width, 0);
      ASSERT_GT(image->height, 0);
      ASSERT_EQ(image->pixels.size(), std::size_t(image->width) * image->height * 4);
    }
    tile_texture(cache, store, {18, static_cast<std::uint32_t>(i), 0}, bytes);
  }
  EXPECT_LE(cache.textures.size(), MAX_TILE_TEXTURES);
  take_fetched_tiles(cache, store);  // releases what was replaced or evicted
  EXPECT_EQ(store.live.size(), cache.textures.size());
  EXPECT_EQ(store.bad_releases, 0);
}

// Thousands of damaged copies of real PNGs and JPEGs: each is refused or decodes to a
// picture of the size it claims, and under the sanitizers none touches memory it does not own.
// Half the damaged PNGs get their checksums mended, so the damage reaches the decoder.
TEST(TilesRobustness, DamagedPngAndJpegAreRefusedOrDecoded) {
  RandomInput in(20261215);
  const auto sample = [](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint16_t>((x * 5 + y * 3 + c * 40) * 257);
  };
  std::string palette;
  for (int i = 0; i < 16 * 3; ++i) palette += static_cast<char>(i * 5);
  struct Original {
    std::string bytes;
    bool png;
  };
  const Original originals[] = {
      {test::png_from_samples(40, 30, 16, 6, true, sample), true},
      {test::png_from_samples(33, 17, 4, 3, true,
                              [](std::uint32_t x, std::uint32_t y, int) { return (x ^ y) & 15; },
                              {{"PLTE", palette}, {"tRNS", std::string("\x00\x80\xff", 3)}}),
       true},
      {test::encode_jpeg({.width = 40, .height = 30}), false},
      {test::encode_jpeg({.width = 40, .height = 30, .progressive = true}), false},
  };
  for (int i = 0; i < 4000; ++i) {
    const Original& original = originals[in.below(std::size(originals))];
    std::string bytes = original.bytes;
    switch (in.below(4)) {
      case 0:  // a few bytes changed
        for (std::size_t n = 1 + in.below(4); n > 0; --n)
          bytes[in.below(bytes.size())] = static_cast<char>(in.below(256));
        break;
      case 1: {  // a run overwritten with noise
        const std::size_t at = in.below(bytes.size());
        const std::string noise = in.bytes(std::min<std::size_t>(32, bytes.size() - at));
        bytes.replace(at, noise.size(), noise);
        break;
      }
      case 2:  // cut short
        bytes.resize(in.below(bytes.size()));
        break;
      default: {  // a piece repeated elsewhere
        const std::size_t from = in.below(bytes.size());
        const std::string piece = bytes.substr(from, 1 + in.below(64));
        bytes.insert(in.below(bytes.size()), piece);
      }
    }
    if (original.png && in.below(2) == 0) test::fix_png_crcs(bytes);
    oversized_tile_image(bytes);
    if (auto image = decode_tile_image(bytes)) {
      ASSERT_GT(image->width, 0);
      ASSERT_GT(image->height, 0);
      ASSERT_LE(image->width, TILE_SIDE);
      ASSERT_LE(image->height, TILE_SIDE);
      ASSERT_EQ(image->pixels.size(), std::size_t(image->width) * image->height * 4);
    }
  }
}

}  // namespace
}  // namespace tarnvik
