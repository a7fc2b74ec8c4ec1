// The end of a process while detached workers are inside libcurl and the TLS library: the
// test program itself, started many times, begins a tile download and a place search
// against a server that never answers and ends at once. While the exit ran the libraries'
// clean-up under the workers, about one run in ten crashed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/program_path.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_server.hpp"
#include "tiles/geocode.hpp"
#include "tiles/test_images.hpp"
#include "tiles/tile_lookup.hpp"

namespace tarnvik {
namespace {

constexpr const char* CHILD_MARK = "TARNVIK_PROCESS_END_CHILD";

TEST(ProcessEnd, EndsCleanlyWhileDownloadsAreInFlight) {
  const auto self = platform::program_path();
  ASSERT_TRUE(self.has_value());
  testing::ScopedEnv mark(CHILD_MARK, "1");
  constexpr int RUNS = 100;
  constexpr int AT_ONCE = 4;
  std::map<std::uint32_t, int> codes;
  for (int started = 0; started < RUNS; started += AT_ONCE) {
    std::vector<platform::ChildProcess> batch;
    for (int k = 0; k < AT_ONCE; ++k) {
      auto child = platform::ChildProcess::spawn(*self, {"--gtest_filter=ProcessEndChild.*"});
      ASSERT_TRUE(child.has_value()) << child.error();
      batch.push_back(std::move(*child));
    }
    for (auto& child : batch) {
      auto code = child.wait();
      ASSERT_TRUE(code.has_value()) << code.error();
      ++codes[*code];
    }
  }
  EXPECT_EQ(codes[0], RUNS) << [&] {
    std::string seen;
    for (const auto& [code, count] : codes) seen += fmt::format(" exit {} ×{};", code, count);
    return seen;
  }();
}

// The child's part: starts the map-tiles thread and a place search the way the window
// does, and ends while both are still connecting.
TEST(ProcessEndChild, StartsDownloadsAndEnds) {
  if (std::getenv(CHILD_MARK) == nullptr) GTEST_SKIP() << "runs only as the child of ProcessEnd";
  // Server and settings stay until the process ends: the workers use them to the last.
  static const testing::SilentServer server;
  ::setenv("XDG_CACHE_HOME", "/nonexistent/tarnvik-cache", 1);  // no cached tile
  ::setenv("TARNVIK_TILE_SERVER", server.host().c_str(), 1);
  TileCache tiles;
  test::FakeTextureStore textures;
  (void)tile_for_view(tiles, textures, TileKey{3, 0, 7}, [] {}, {test::PATIENCE, {}});
  static const auto slot = std::make_shared<GeocodeSlot>();  // as a window holds its slot
  std::thread(
      geocode_search_thread,
      GeocodeRequest{fmt::format("https://{}/search?q=Hamburg", server.host()), slot, [] {}},
      HttpOptions{test::PATIENCE, {}})
      .detach();
}

}  // namespace
}  // namespace tarnvik
