// The map and the location window as the built program draws them.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

struct Shot {
  int w = 0, h = 0;
  std::unique_ptr<unsigned char, decltype(&stbi_image_free)> px{nullptr, stbi_image_free};

  // Pixels (red, green, blue) that `keep` accepts in the rectangle [x0, x1) × [y0, y1).
  template <class Keep>
  int count_if(Keep keep, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < y1 && y < h; ++y) {
      for (int x = std::max(x0, 0); x < x1 && x < w; ++x) {
        const unsigned char* p = px.get() + (static_cast<std::size_t>(y) * w + x) * 4;
        if (keep(p[0], p[1], p[2])) ++n;
      }
    }
    return n;
  }
  // Pixels within ±4 of (r, g, b) in the rectangle [x0, x1) × [y0, y1).
  int count(int r, int g, int b, int x0, int y0, int x1, int y1) const {
    return count_if(
        [&](int pr, int pg, int pb) {
          return std::abs(pr - r) <= 4 && std::abs(pg - g) <= 4 && std::abs(pb - b) <= 4;
        },
        x0, y0, x1, y1);
  }
};

Shot screenshot(const testing::TempFolder& home, const std::string& args) {
  const auto path = home.path() / "shot.png";
  const std::string command =
      "XDG_CONFIG_HOME=" + (home.path() / "config").string() +
      " XDG_CACHE_HOME=" + (home.path() / "cache").string() +
      " SDL_AUDIODRIVER=dummy TARNVIK_TILE_SERVER=127.0.0.1:9 ASAN_OPTIONS=detect_leaks=0 " +
      TARNVIK_BINARY + " --demo --size 1000x720 " + args + " --screenshot " + path.string();
  Shot shot;
  if (std::system(command.c_str()) != 0) return shot;
  int n = 0;
  shot.px.reset(stbi_load(path.c_str(), &shot.w, &shot.h, &n, 4));
  return shot;
}

// With a location the map carries the antenna marker, the direction line of the chosen
// group and the elevation gauge; without one the location window asks for it and the map
// stays empty.
TEST(MapWindowEndToEnd, OverlaysWithALocationAndTheLocationWindowWithout) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  {
    testing::TempFolder home;
    const Shot shot = screenshot(home, "--lang en --loc 53.55,9.99,Hamburg");
    ASSERT_NE(shot.px, nullptr);
    // The map is the right-hand column of the wide layout.
    EXPECT_GT(shot.count(230, 50, 45, 490, 60, 1000, 720), 40);    // marker
    EXPECT_GT(shot.count(40, 130, 255, 490, 60, 1000, 720), 200);  // IOR line and gauge
  }
  {
    testing::TempFolder home;
    const Shot shot = screenshot(home, "--lang de");
    ASSERT_NE(shot.px, nullptr);
    EXPECT_EQ(shot.count(230, 50, 45, 490, 60, 1000, 720), 0);
    // The window's title bar, centred on the application window.
    EXPECT_GT(shot.count(41, 74, 122, 300, 250, 700, 470), 2000);
  }
}

// The location window of the first start floats over the gauge on a background of its own:
// nothing of the gauge's green and orange arcs shows through its body, whose own colours
// are greys and blues.
TEST(MapWindowEndToEnd, TheLocationWindowHidesWhatLiesBehindIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  const Shot shot = screenshot(home, "--lang en");
  ASSERT_NE(shot.px, nullptr);
  // The title bar: the rows of the window's title colour, and how far they reach.
  int top = -1, bottom = -1, left = shot.w, right = -1;
  for (int y = 0; y < shot.h; ++y) {
    if (shot.count(41, 74, 122, 0, y, shot.w, y + 1) < 200) continue;
    if (top < 0) top = y;
    bottom = y;
    for (int x = 0; x < shot.w; ++x) {
      if (shot.count(41, 74, 122, x, y, x + 1, y + 1) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  ASSERT_GE(top, 0) << "no location window";
  const auto tinted = [](int r, int g, int b) { return r > b + 2 || g > b + 2; };
  // The gauge reaches in under the window: it shows right above the title bar...
  EXPECT_GT(shot.count_if(tinted, left, top - 30, right + 1, top), 20);
  // ...and nowhere in the body, which the centred window makes as far below the
  // application window's middle as its top is above it.
  EXPECT_EQ(shot.count_if(tinted, left, bottom + 1, right + 1, shot.h - top), 0);
}

}  // namespace
}  // namespace tarnvik
