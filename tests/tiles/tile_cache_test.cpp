#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tiles/blocking_channel.hpp"
#include "tiles/test_images.hpp"
#include "tiles/tile_cache.hpp"
#include "tiles/tile_image.hpp"
#include "tiles/tile_lookup.hpp"
#include "tiles/tile_texture.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;
using std::filesystem::path;

using testing::ScopedEnv;

std::string read_file(const path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TileCachePath, LocalApplicationDataThenTemporaryFolder) {
  {
    ScopedEnv cache("XDG_CACHE_HOME", "/data/cache");
    EXPECT_EQ(tile_cache_path({3, 0, 7}), path("/data/cache/Tarnvik/tiles/3/0/7.png"));
    EXPECT_EQ(tile_cache_path({17, 70390, 42960}),
              path("/data/cache/Tarnvik/tiles/17/70390/42960.png"));
  }
  {
    // Never the shared temporary folder itself: this user's private folder in it.
    testing::TempFolder temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const auto own = temp.path() / fmt::format("Tarnvik-{}", ::geteuid());
    EXPECT_EQ(tile_cache_path({3, 0, 7}), own / "tiles/3/0/7.png");
    std::filesystem::permissions(own, std::filesystem::perms::all);
    EXPECT_EQ(tile_cache_path({3, 0, 7}), path());
  }
}

// The store takes the settings' roads: a tile is stored also where the new file cannot be
// named through /proc, and a link in the cache to something other than a file (here a pipe)
// is not followed into it.
TEST(TileStore, StoresWithoutProcAndNeverThroughALinkToAnythingButAFile) {
  testing::TempFolder home;
  ScopedEnv cache("XDG_CACHE_HOME", home.path().c_str());
  const TileKey named{9, 1, 1}, linked{9, 1, 2};
  std::filesystem::create_directories(tile_cache_path(named).parent_path());
  platform::set_replace_step_hook(
      [](platform::ReplaceStep step) { return step == platform::ReplaceStep::Link ? ENOENT : 0; });
  store_tile_file(named, "tile bytes");
  platform::set_replace_step_hook(nullptr);
  EXPECT_EQ(read_file(tile_cache_path(named)), "tile bytes");
  std::vector<path> left;
  for (const auto& entry :
       std::filesystem::directory_iterator(tile_cache_path(named).parent_path()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<path>{"1.png"});

  const path pipe = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_symlink(pipe, tile_cache_path(linked));
  store_tile_file(linked, "tile bytes");
  EXPECT_TRUE(std::filesystem::is_symlink(tile_cache_path(linked)));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// Two instances downloading the same tile at once while a third shows it: every read finds
// one whole download or no file, and no temporary file stays behind.
TEST(TileStore, TwoWritersOfOneTileNeverShowAReaderAPart) {
  testing::TempFolder home;
  ScopedEnv cache("XDG_CACHE_HOME", home.path().c_str());
  const TileKey key{9, 271, 165};
  const path file = tile_cache_path(key);
  const std::string first(200'000, 'a');
  const std::string second(300'000, 'b');
  std::atomic<bool> done{false};
  auto writer = [&](const std::string& bytes) {
    while (!done.load()) store_tile_file(key, bytes);
  };
  std::thread a(writer, std::cref(first));
  std::thread b(writer, std::cref(second));
  int reads = 0;
  std::vector<std::size_t> broken;  // sizes of the reads that were neither download
  while (reads < 1000) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++reads;
    if (got != first && got != second) broken.push_back(got.size());
  }
  done.store(true);
  a.join();
  b.join();
  EXPECT_TRUE(broken.empty()) << broken.size() << " of " << reads << " reads broken, the first of "
                              << broken.front() << " bytes";
  std::ifstream in(file, std::ios::binary);
  const std::string last((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(last == first || last == second) << last.size() << " bytes";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(TileCachePath, FreshForLessThanThirtyDaysAndNeverFromTheFuture) {
  using days = std::chrono::days;
  auto now = std::filesystem::file_time_type::clock::now();
  struct Case {
    std::filesystem::file_time_type::duration age;
    bool fresh;
  } cases[] = {
      {0s, true},         {days(29), true}, {days(30) - 1ns, true}, {days(30), false},
      {days(400), false}, {-1ns, false},    {-1h, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tile_file_fresh(now - c.age, now), c.fresh) << c.age.count() << " ns";
}

TEST(TileTexture, StoresANamedTextureAndReplacesAnOlderOne) {
  TileCache cache;
  test::FakeTextureStore store;
  tile_texture(cache, store, {3, 0, 7}, test::make_png(2, 1, 3, {1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(store.live.size(), 1u);
  const auto& t = store.live.begin()->second;
  EXPECT_EQ(t.name, "tile3_0_7");
  EXPECT_EQ(t.width, 2);
  EXPECT_EQ(t.height, 1);
  EXPECT_EQ(t.rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  TextureId first = cache.textures.at({3, 0, 7});

  tile_texture(cache, store, {3, 0, 7}, test::tile_png(1));
  EXPECT_NE(cache.textures.at({3, 0, 7}), first);
  EXPECT_EQ(cache.order.size(), 1u);
  // This frame's draw list may still show the old texture: released at the next frame step.
  EXPECT_TRUE(store.released.empty());
  take_fetched_tiles(cache, store);
  EXPECT_EQ(store.released, std::vector<TextureId>{first});
  EXPECT_EQ(store.live.size(), 1u);

  // Bytes that do not decode change nothing.
  tile_texture(cache, store, {3, 0, 7}, "garbage");
  tile_texture(cache, store, {3, 1, 7}, "garbage");
  EXPECT_EQ(store.live.size(), 1u);
  EXPECT_EQ(cache.textures.size(), 1u);
  EXPECT_EQ(store.bad_releases, 0);
}

TEST(TileTexture, TheThreeHundredFirstTextureEvictsTheOldest) {
  TileCache cache;
  test::FakeTextureStore store;
  std::string png = test::tile_png();
  for (std::uint32_t i = 0; i < MAX_TILE_TEXTURES; ++i) {
    cache.requested.insert({12, i, 0});
    tile_texture(cache, store, {12, i, 0}, png);
  }
  EXPECT_EQ(cache.textures.size(), 300u);
  EXPECT_TRUE(store.released.empty());

  TextureId first = cache.textures.at({12, 0, 0});
  cache.requested.insert({12, 300, 0});
  tile_texture(cache, store, {12, 300, 0}, png);
  EXPECT_EQ(cache.textures.size(), 300u);
  EXPECT_EQ(cache.order.size(), 300u);
  EXPECT_FALSE(cache.textures.contains({12, 0, 0}));
  EXPECT_FALSE(cache.requested.contains({12, 0, 0}));
  EXPECT_TRUE(cache.textures.contains({12, 1, 0}));
  EXPECT_TRUE(cache.requested.contains({12, 1, 0}));
  EXPECT_TRUE(store.released.empty());  // until this frame has been drawn
  take_fetched_tiles(cache, store);
  EXPECT_EQ(store.released, std::vector<TextureId>{first});
  EXPECT_EQ(store.live.size(), 300u);
  EXPECT_EQ(cache.order.front(), (TileKey{12, 1, 0}));
  EXPECT_EQ(cache.order.back(), (TileKey{12, 300, 0}));
}

// One tile decoded again and again while it holds a texture, more often than the byte bound
// has room for tiles: it counts the bytes of its one texture, and the next tile finds room.
TEST(TileTexture, ATileDecodedAgainCountsOnlyItsNewTexture) {
  TileCache cache;
  test::FakeTextureStore store;
  const std::string png = test::grey_png(256, 256);
  const std::size_t one = test::decode_rgba(png).size();
  for (std::size_t i = 0; i <= MAX_TILE_TEXTURE_BYTES / one; ++i) {
    tile_texture(cache, store, {12, 0, 0}, png);
    take_fetched_tiles(cache, store);  // the frame step releases the replaced texture
  }
  tile_texture(cache, store, {12, 1, 0}, png);
  EXPECT_TRUE(cache.textures.contains({12, 0, 0}));
  EXPECT_TRUE(cache.textures.contains({12, 1, 0}));
  EXPECT_EQ(cache.held_bytes, 2 * one);
}

// Tiles of the largest size, 512 pixels a side, from fresh cache files: each is kept at 256
// pixels a side, so a view of more of them than the byte bound would hold at full size (75)
// shows every tile, over zoom changes and when moved, within the bound; and a full view
// settles instead of decoding its tiles over and over.
TEST(TileTexture, LargeTilesAllShowWithinTheBytesOfSmallOnes) {
  testing::TempFolder folder;
  ScopedEnv cache_home("XDG_CACHE_HOME", folder.path().c_str());
  ScopedEnv server("TARNVIK_TILE_SERVER", "127.0.0.1:9");
  TileCache cache;
  cache.decode_budget = 1h;
  test::FakeTextureStore store;
  const std::string large = test::grey_png(512, 512);
  auto bytes_of = [&](const auto& ids) {
    std::size_t n = 0;
    for (TextureId id : ids) {
      const auto& t = store.live.at(id);
      n += std::size_t(t.width) * t.height * 4;
    }
    return n;
  };
  auto held = [&] {
    std::vector<TextureId> ids;
    for (const auto& [key, id] : cache.textures) ids.push_back(id);
    return bytes_of(ids);
  };
  auto live = [&] {
    std::vector<TextureId> ids;
    for (const auto& [id, texture] : store.live) ids.push_back(id);
    return bytes_of(ids);
  };
  auto view = [&](std::uint8_t z, std::uint32_t x0, std::uint32_t columns, std::uint32_t rows) {
    std::vector<TileKey> keys;
    for (std::uint32_t y = 0; y < rows; ++y)
      for (std::uint32_t x = x0; x < x0 + columns; ++x) {
        const TileKey key{z, x, y};
        if (!std::filesystem::exists(tile_cache_path(key))) {
          std::filesystem::create_directories(tile_cache_path(key).parent_path());
          std::ofstream(tile_cache_path(key), std::ios::binary) << large;
        }
        keys.push_back(key);
      }
    return keys;
  };
  // Frames until nothing is left for a later one; the tiles the last frame drew.
  auto settle = [&](const std::vector<TileKey>& keys) {
    std::size_t drawn = 0;
    for (int frame = 0; frame < 100; ++frame) {
      take_fetched_tiles(cache, store);
      EXPECT_LE(live(), MAX_TILE_TEXTURE_BYTES);
      drawn = 0;
      for (const TileKey& key : keys) {
        if (tile_for_view(cache, store, key, {})) ++drawn;
        EXPECT_LE(held(), MAX_TILE_TEXTURE_BYTES);
      }
      if (!finish_tile_frame(cache)) return drawn;
    }
    ADD_FAILURE() << "the view never settled";
    return drawn;
  };

  // Zoom from 19 down to 3 and back, 3 × 3 tiles in view.
  for (int step = 0; step <= 32; ++step) {
    const auto z = static_cast<std::uint8_t>(step <= 16 ? 19 - step : step - 13);
    SCOPED_TRACE(static_cast<int>(z));
    EXPECT_EQ(settle(view(z, 0, 3, 3)), 9u);
  }

  // A view of 16 × 10 large tiles, as a window of 3600 × 2100 points shows: every one shows,
  // at 256 pixels a side, and the next frame decodes nothing.
  auto wide = view(12, 0, 16, 10);
  EXPECT_EQ(settle(wide), wide.size());
  const std::size_t created = store.live.size() + store.released.size();
  EXPECT_EQ(settle(wide), wide.size());
  EXPECT_EQ(store.live.size() + store.released.size(), created);
  for (const auto& [id, texture] : store.live) {
    EXPECT_EQ(texture.width, 256);
    EXPECT_EQ(texture.height, 256);
  }
  // Moved two columns on: the new view shows whole as well.
  wide = view(12, 2, 16, 10);
  EXPECT_EQ(settle(wide), wide.size());
}

TEST(TileCache, RetryPauseGrowsFromAMinuteToAnHour) {
  const std::pair<int, std::chrono::seconds> cases[] = {{1, 60s},   {2, 120s},  {3, 240s},
                                                        {6, 1920s}, {7, 3600s}, {1000, 3600s}};
  for (const auto& [failures, pause] : cases) EXPECT_EQ(tile_retry_pause(failures), pause);
}

TEST(TileCache, DecodingIsSpreadOverFrames) {
  testing::TempFolder folder;
  ScopedEnv cache_home("XDG_CACHE_HOME", folder.path().c_str());
  TileCache cache;
  cache.decode_budget = 0s;  // one tile per frame
  test::FakeTextureStore store;
  const std::vector<TileKey> cached = {{14, 1, 1}, {14, 2, 1}, {14, 3, 1}};
  for (const auto& k : cached) {
    std::filesystem::create_directories(tile_cache_path(k).parent_path());
    std::ofstream(tile_cache_path(k), std::ios::binary) << test::tile_png(1);
  }
  for (std::uint32_t i = 0; i < 3; ++i) cache.fetched->push({{14, i, 9}, test::tile_png(2)});

  // Frame by frame: one downloaded tile in the frame step; cached files wait, unrequested.
  for (int frame = 1; frame <= 6; ++frame) {
    take_fetched_tiles(cache, store);
    for (const auto& k : cached) tile_for_view(cache, store, k, {});
    const bool more = finish_tile_frame(cache);
    EXPECT_EQ(cache.textures.size(), static_cast<std::size_t>(frame)) << frame;
    EXPECT_EQ(more, frame < 6) << frame;
  }
  for (const auto& k : cached) EXPECT_TRUE(cache.textures.contains(k));
  EXPECT_TRUE(cache.requested.empty());
  EXPECT_FALSE(cache.requests.has_value());

  // Each frame has the whole budget again, however much the one before used.
  cache.decode_budget = 1h;
  cache.decode_spent = 1h;
  for (std::uint32_t i = 0; i < 3; ++i) cache.fetched->push({{14, i, 10}, test::tile_png(3)});
  take_fetched_tiles(cache, store);
  EXPECT_EQ(cache.textures.size(), 9u);
  EXPECT_FALSE(finish_tile_frame(cache));
}

TEST(BlockingChannel, DeliversInOrderAndClosesWithTheSender) {
  auto [sender, receiver] = make_blocking_channel<int>();
  std::vector<int> got;
  std::thread reader([&, r = std::move(receiver)]() mutable {
    while (auto v = r.receive()) got.push_back(*v);
  });
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(sender.send(i));
  { auto gone = std::move(sender); }  // dropping the only sending end closes the channel
  reader.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);

  auto [lonely, dropped] = make_blocking_channel<int>();
  { auto gone = std::move(dropped); }
  EXPECT_FALSE(lonely.send(1));
}

}  // namespace
}  // namespace tarnvik
