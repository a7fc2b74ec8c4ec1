#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_stderr.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "tiles/geocode.hpp"
#include "tiles/https_test_server.hpp"
#include "tiles/repaint_counter.hpp"
#include "tiles/service_settings.hpp"
#include "tiles/test_images.hpp"
#include "tiles/tile_lookup.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::services;

std::string target(const TileKey& k) {
  return fmt::format("/{}/{}/{}.png", k.z, k.x, k.y);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& p, const std::string& bytes,
                std::filesystem::file_time_type::duration age) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
}

// One map view with its own cache, talking to the test tile server. Each test uses its own
// zoom level, so files left on disk by one test never meet another.
class TileFetch : public ::testing::Test {
 protected:
  // The server must be registered before any cache path or address is formed.
  void SetUp() override { services(); }

  std::optional<TextureId> frame(const TileKey& key, TileClock::time_point now = TileClock::now()) {
    return tile_for_view(cache, store, key, repaints.callable(), services().patient(), now);
  }

  // Waits until `n` downloads have reported in total, then runs frame steps until every
  // downloaded tile is decoded.
  void settle(int n) {
    ASSERT_TRUE(repaints.wait_for(n)) << repaints.count() << " of " << n << " repaints";
    do {
      take_fetched_tiles(cache, store);
    } while (!cache.waiting.empty());
  }

  // Waits until the server has seen a request for `key`.
  static bool wait_until_seen(const TileKey& key) {
    const auto limit = std::chrono::steady_clock::now() + test::PATIENCE;
    while (services().seen(target(key)).empty()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  TileCache cache;
  test::FakeTextureStore store;
  test::RepaintCounter repaints;
};

TEST_F(TileFetch, DownloadsStoresAndShowsATile) {
  const TileKey key{5, 17, 11};
  const std::string png = test::tile_png(5);
  services().set(target(key), Reply{200, png});
  std::filesystem::remove(tile_cache_path(key));

  EXPECT_FALSE(frame(key).has_value());
  EXPECT_TRUE(cache.requested.contains(key));
  EXPECT_TRUE(cache.requests.has_value());
  settle(1);

  auto seen = services().seen(target(key));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].user_agent, user_agent());
  EXPECT_EQ(read_file(tile_cache_path(key)), png);  // exactly as received
  for (const auto& entry : std::filesystem::directory_iterator(tile_cache_path(key).parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("11.png.")) << entry.path();

  ASSERT_TRUE(cache.textures.contains(key));
  EXPECT_EQ(store.live.at(cache.textures.at(key)).name, "tile5_17_11");
  EXPECT_EQ(frame(key), cache.textures.at(key));
  EXPECT_EQ(services().seen(target(key)).size(), 1u);
}

// A project page with line breaks in it once put header lines of its own into every tile
// and geocoder request (the page goes into the User-Agent). Each request carries only the
// client's own headers.
TEST_F(TileFetch, NoRequestCarriesAHeaderThatIsNotOurs) {
  testing::ScopedEnv injecting("TARNVIK_PROJECT_PAGE",
                               "https://tiles.example/\r\nX-Injected: yes\r\nCookie: a=b\r\n");
  tarnvik::test::capture_stderr();  // the line about the page
  const TileKey key{19, 1, 1};
  services().set(target(key), Reply{200, test::tile_png()});
  std::filesystem::remove(tile_cache_path(key));
  frame(key);
  settle(1);
  const std::string search = "/search?q=headers";
  services().set(search, Reply{200, "[]"});
  auto slot = std::make_shared<GeocodeSlot>();  // a lookup into a slot nobody reads is dropped
  geocode_search_thread(GeocodeRequest{services().base() + search, slot, {}}, services().patient());
  (void)::testing::internal::GetCapturedStderr();

  // The server has seen every request of this process; this test's are the last.
  std::vector<test::SeenRequest> seen = services().seen(target(key));
  ASSERT_FALSE(seen.empty());
  seen.erase(seen.begin(), seen.end() - 1);
  const auto searches = services().seen(search);
  ASSERT_FALSE(searches.empty());
  seen.push_back(searches.back());
  const std::string page = DEFAULT_PROJECT_PAGE;
  for (const auto& request : seen) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.user_agent, "Tarnvik/1.0.1 (+" + page.substr(0, page.size() - 1) + ")");
    for (const auto& name : request.header_names)
      EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept") << name;
  }
}

TEST_F(TileFetch, OneThreadServesRequestsOneAtATimeInOrder) {
  std::vector<TileKey> keys;
  for (std::uint32_t i = 0; i < 6; ++i) {
    TileKey key{6, 40 - i, i};  // neither x nor y sorts like the request order
    keys.push_back(key);
    services().set(target(key), Reply{200, test::tile_png(static_cast<int>(i))});
    std::filesystem::remove(tile_cache_path(key));
  }
  for (const auto& key : keys) EXPECT_FALSE(frame(key).has_value());
  EXPECT_FALSE(frame(keys[0]).has_value());  // already requested: not sent again
  settle(6);

  auto seen = services().seen("/6/");
  ASSERT_EQ(seen.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(seen[i].target, target(keys[i]));
    // One agent for the thread's life: every tile came over the same connection.
    EXPECT_EQ(seen[i].remote_port, seen[0].remote_port);
  }
  EXPECT_EQ(services().max_in_flight(), 1);
  EXPECT_EQ(cache.textures.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(cache.order[i], keys[i]);
}

TEST_F(TileFetch, FailedDownloadsAreTriedAgainAfterAPause) {
  struct Case {
    const char* what;
    Reply reply;
  } cases[] = {
      {"404", Reply{404, test::tile_png()}},
      {"500", Reply{500, ""}},
      {"1,000,001 bytes", Reply{200, std::string(1'000'001, 'x')}},
      {"1,000,001 bytes chunked", Reply{200, std::string(1'000'001, 'x'), true}},
  };
  std::vector<TileKey> keys;
  for (std::uint32_t i = 0; i < std::size(cases); ++i) {
    keys.push_back({7, i, 0});
    services().set(target(keys.back()), cases[i].reply);
    std::filesystem::remove(tile_cache_path(keys.back()));
    frame(keys.back());
  }
  settle(static_cast<int>(keys.size()));
  const int n = static_cast<int>(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(cache.failed->contains(keys[i]));
    // Blank and not asked for during the first minute after the failure.
    EXPECT_FALSE(frame(keys[i], TileClock::now() + 30s).has_value());
    EXPECT_FALSE(std::filesystem::exists(tile_cache_path(keys[i])));
    EXPECT_EQ(services().seen(target(keys[i])).size(), 1u);
    // Then once more.
    EXPECT_FALSE(frame(keys[i], TileClock::now() + 61s).has_value());
    EXPECT_FALSE(frame(keys[i], TileClock::now() + 62s).has_value());
  }
  settle(2 * n);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(services().seen(target(keys[i])).size(), 2u);
    // A second failure waits twice as long.
    EXPECT_FALSE(frame(keys[i], TileClock::now() + 90s).has_value());
  }
  EXPECT_TRUE(store.live.empty());
  // The server has recovered: the next try shows the tile.
  services().set(target(keys[0]), Reply{200, test::tile_png(4)});
  EXPECT_FALSE(frame(keys[0], TileClock::now() + 121s).has_value());
  settle(2 * n + 1);
  EXPECT_TRUE(cache.textures.contains(keys[0]));
  for (std::size_t i = 1; i < keys.size(); ++i)
    EXPECT_EQ(services().seen(target(keys[i])).size(), 2u);

  // Exactly 1,000,000 bytes is still a tile (not an image, but downloaded and stored).
  const TileKey limit{7, 9, 9};
  services().set(target(limit), Reply{200, std::string(1'000'000, 'y'), true});
  std::filesystem::remove(tile_cache_path(limit));
  frame(limit);
  ASSERT_TRUE(repaints.wait_for(2 * n + 2));
  auto fetched = cache.fetched->take_all();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].bytes.size(), 1'000'000u);
  EXPECT_FALSE(cache.failed->contains(limit));
  EXPECT_EQ(std::filesystem::file_size(tile_cache_path(limit)), 1'000'000u);

  // A key known to have failed is neither drawn nor requested while its pause lasts.
  const TileKey known{7, 20, 20};
  cache.failed->insert(known, TileClock::now() + 1h);
  EXPECT_FALSE(frame(known).has_value());
  EXPECT_FALSE(cache.requested.contains(known));
}

TEST_F(TileFetch, AServerThatNeverAnswersTimesOut) {
  const TileKey silent{8, 1, 1}, next{8, 2, 2};
  services().set(target(silent), Reply{200, test::tile_png(), false, true});
  services().set(target(next), Reply{200, test::tile_png()});
  // One short time-out serves both requests, far shorter than the server's hold. On a busy
  // machine it may end the answered request too: either way that request was tried.
  const HttpOptions short_limit{std::chrono::milliseconds(500), services().ca_file()};
  for (const auto& k : {silent, next}) {
    std::filesystem::remove(tile_cache_path(k));
    tile_for_view(cache, store, k, repaints.callable(), short_limit);
  }
  settle(2);
  services().release_hanging();
  EXPECT_TRUE(cache.failed->contains(silent));
  // The thread carried on after the time-out.
  EXPECT_TRUE(cache.textures.contains(next) || cache.failed->contains(next));
}

TEST_F(TileFetch, FreshFilesAreUsedAndStaleOnesDownloadedAgain) {
  const std::string old_png = test::tile_png(1), new_png = test::tile_png(2);
  const TileKey fresh{9, 1, 0}, stale{9, 2, 0}, future{9, 3, 0};
  write_file(tile_cache_path(fresh), old_png, std::chrono::days(29));
  write_file(tile_cache_path(stale), old_png, std::chrono::days(30));
  write_file(tile_cache_path(future), old_png, -std::chrono::hours(1));
  for (const auto& k : {fresh, stale, future}) services().set(target(k), Reply{200, new_png});

  // Fresh: decoded at once on this thread, no download.
  auto drawn = frame(fresh);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(store.live.at(*drawn).rgba, test::decode_rgba(old_png));
  EXPECT_FALSE(cache.requested.contains(fresh));
  EXPECT_FALSE(cache.requests.has_value());  // no thread needed yet

  EXPECT_FALSE(frame(stale).has_value());
  EXPECT_FALSE(frame(future).has_value());
  settle(2);
  EXPECT_TRUE(services().seen(target(fresh)).empty());
  for (const auto& k : {stale, future}) {
    EXPECT_EQ(services().seen(target(k)).size(), 1u);
    EXPECT_EQ(read_file(tile_cache_path(k)), new_png);
    EXPECT_TRUE(tile_file_fresh(std::filesystem::last_write_time(tile_cache_path(k)),
                                std::filesystem::file_time_type::clock::now()));
    ASSERT_TRUE(cache.textures.contains(k));
    EXPECT_EQ(store.live.at(cache.textures.at(k)).rgba, test::decode_rgba(new_png));
  }
}

TEST_F(TileFetch, ATileThatDoesNotDecodeIsNotAskedForAgain) {
  const TileKey key{10, 5, 5};
  services().set(target(key), Reply{200, "<html>not a tile</html>"});
  std::filesystem::remove(tile_cache_path(key));
  frame(key);
  settle(1);
  EXPECT_FALSE(cache.textures.contains(key));
  EXPECT_FALSE(cache.failed->contains(key));
  EXPECT_FALSE(frame(key).has_value());
  EXPECT_EQ(services().seen(target(key)).size(), 1u);

  // A later run finds the fresh file: it reads and decodes it once, and never downloads it.
  TileCache later;
  EXPECT_FALSE(tile_for_view(later, store, key, {}, services().patient()));
  // Had it been read again, this good image would now be shown.
  write_file(tile_cache_path(key), test::tile_png(3), 0s);
  for (int i = 0; i < 3; ++i) {
    take_fetched_tiles(later, store);
    EXPECT_FALSE(tile_for_view(later, store, key, {}, services().patient()));
  }
  EXPECT_FALSE(later.requested.contains(key));
  EXPECT_FALSE(later.requests.has_value());
  EXPECT_EQ(services().seen(target(key)).size(), 1u);
}

// A picture larger than any tile (10,000 × 10,000 pixels in under 100 KB, seconds and
// hundreds of megabytes to decode) is refused by its header: downloaded, it is never decoded
// nor asked for again; as a fresh file in the cache it counts as absent and is downloaded anew.
TEST_F(TileFetch, APictureLargerThanATileIsRefusedUndecoded) {
  const std::string huge = test::grey_png(10'000, 10'000);
  const std::string good = test::tile_png(4);
  const TileKey downloaded{16, 0, 0}, cached{16, 1, 0};
  services().set(target(downloaded), Reply{200, huge});
  services().set(target(cached), Reply{200, good});
  std::filesystem::remove(tile_cache_path(downloaded));
  write_file(tile_cache_path(cached), huge, 0s);

  EXPECT_FALSE(frame(cached).has_value());
  EXPECT_TRUE(store.live.empty());
  EXPECT_TRUE(cache.requested.contains(cached));
  EXPECT_FALSE(frame(downloaded).has_value());
  settle(2);
  EXPECT_FALSE(cache.textures.contains(downloaded));
  ASSERT_TRUE(cache.textures.contains(cached));
  EXPECT_EQ(store.live.at(cache.textures.at(cached)).rgba, test::decode_rgba(good));
  for (int i = 0; i < 3; ++i) {
    take_fetched_tiles(cache, store);
    EXPECT_FALSE(frame(downloaded).has_value());
  }
  EXPECT_EQ(store.live.size(), 1u);
  EXPECT_EQ(services().seen(target(downloaded)).size(), 1u);
}

TEST_F(TileFetch, AFileThatCannotBeReadCountsAsAbsent) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool as_root = true;  // the case also holds for root, who reads any file
  } cases[] = {
      {"a folder", [](const auto& p) { std::filesystem::create_directories(p); }},
      // The kernel fails reads of this file at offset 0, for root too.
      {"a file whose read fails",
       [](const auto& p) { std::filesystem::create_symlink("/proc/self/mem", p); }},
      {"a pipe nobody writes to", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      // Refused by its size, unread: reading it whole once held the window for minutes.
      {"a sparse file of gigabytes",
       [](const auto& p) {
         std::ofstream(p) << test::tile_png();
         std::filesystem::resize_file(p, std::uintmax_t{5} << 30);
       }},
      {"a file without read permission",
       [](const auto& p) {
         std::ofstream(p) << test::tile_png();
         std::filesystem::permissions(p, std::filesystem::perms::none);
       },
       false},
  };
  const bool root = ::geteuid() == 0;
  std::uint32_t x = 0;
  for (const Case& c : cases) {
    if (root && !c.as_root) continue;
    SCOPED_TRACE(c.what);
    const TileKey key{11, x++, 0};
    const auto path = tile_cache_path(key);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path.parent_path());
    c.make(path);
    EXPECT_FALSE(frame(key).has_value());
    EXPECT_TRUE(cache.requested.contains(key));  // downloaded instead
  }
  settle(static_cast<int>(x));
}

TEST_F(TileFetch, RequestsForTilesOutOfViewAreWithdrawn) {
  const TileKey busy{12, 0, 0}, gone1{12, 1, 0}, gone2{12, 2, 0}, wanted{12, 3, 0};
  services().set(target(busy), Reply{200, test::tile_png(1), false, true});
  for (const auto& k : {gone1, gone2, wanted})
    services().set(target(k), Reply{200, test::tile_png()});
  for (const auto& k : {busy, gone1, gone2, wanted}) std::filesystem::remove(tile_cache_path(k));

  // The thread is held up by the first tile while the view moves on.
  for (const auto& k : {busy, gone1, gone2}) frame(k);
  EXPECT_FALSE(finish_tile_frame(cache));
  ASSERT_TRUE(wait_until_seen(busy));
  for (const auto& k : {busy, wanted}) frame(k);
  finish_tile_frame(cache);
  EXPECT_FALSE(cache.requested.contains(gone1));
  EXPECT_FALSE(cache.requested.contains(gone2));
  EXPECT_TRUE(cache.requested.contains(busy));  // under way: its answer still comes
  services().release_hanging();
  settle(2);
  EXPECT_TRUE(cache.textures.contains(busy));
  EXPECT_TRUE(cache.textures.contains(wanted));
  EXPECT_TRUE(services().seen(target(gone1)).empty());
  EXPECT_TRUE(services().seen(target(gone2)).empty());

  // Back in view, a withdrawn tile is asked for again.
  frame(gone1);
  settle(3);
  EXPECT_TRUE(cache.textures.contains(gone1));
}

}  // namespace
}  // namespace tarnvik
