// The meter column as the window draws it, checked on a screenshot of a demo run.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

struct Shot {
  int w = 0, h = 0;
  unsigned char* px = nullptr;
  ~Shot() { stbi_image_free(px); }
  // Pixels of exactly this colour with x in [from, to) and y in [top, bottom).
  const unsigned char* at(int x, int y) const {
    return px + (static_cast<std::size_t>(y) * w + x) * 4;
  }
  int count(int from, int to, unsigned char r, unsigned char g, unsigned char b, int top = 0,
            int bottom = 1 << 30) const {
    int n = 0;
    for (int y = top; y < std::min(bottom, h); ++y) {
      for (int x = from; x < std::min(to, w); ++x) {
        const unsigned char* p = px + (static_cast<std::size_t>(y) * w + x) * 4;
        if (p[0] == r && p[1] == g && p[2] == b) ++n;
      }
    }
    return n;
  }
};

void take(const testing::TempFolder& home, const std::string& size, Shot& shot,
          const std::string& lang = "en") {
  const auto file = home.path() / ("meter_" + size + "_" + lang + ".png");
  const std::string command =
      "XDG_CONFIG_HOME=" + (home.path() / "config").string() +
      " XDG_CACHE_HOME=" + (home.path() / "cache").string() +
      " SDL_AUDIODRIVER=dummy TARNVIK_TILE_SERVER=127.0.0.1:9 ASAN_OPTIONS=detect_leaks=0 " +
      TARNVIK_BINARY + " --demo --lang " + lang + " --loc 53.55,9.99,Hamburg --size " + size +
      " --screenshot " + file.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  int n = 0;
  shot.px = stbi_load(file.c_str(), &shot.w, &shot.h, &n, 4);
  ASSERT_NE(shot.px, nullptr);
}

// Gauge arcs, spectrum strip, banner and its badge all sit in the column, which is at
// most 470 points wide even when the window is wider but too narrow for the map beside it
// (the map then lies below the column).
TEST(MeterViewEndToEnd, ColumnShowsGaugeSpectrumAndBanner) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  const int column_end = 12 + 470;
  for (const char* size : {"1000x1000", "760x1200"}) {
    SCOPED_TRACE(size);
    Shot shot;
    take(home, size, shot);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_GT(shot.count(0, column_end, 95, 95, 95), 200);    // 0–3 dB arc
    EXPECT_GT(shot.count(0, column_end, 255, 160, 40), 200);  // 3–8 dB arc
    EXPECT_GT(shot.count(0, column_end, 60, 200, 90), 200);   // 8–20 dB arc
    EXPECT_GT(shot.count(0, column_end, 10, 12, 14), 2000);   // spectrum background
    EXPECT_GT(shot.count(0, column_end, 255, 181, 71), 300);  // banner badge
    EXPECT_GT(shot.count(0, column_end, 22, 24, 28), 1000);   // banner background
    if (shot.w == 760) {
      int top = shot.h, bottom = 0;  // the rows of the spectrum strip
      for (int y = 0; y < shot.h; ++y) {
        if (shot.count(0, column_end, 10, 12, 14, y, y + 1) > 100) {
          top = std::min(top, y);
          bottom = y + 1;
        }
      }
      ASSERT_LT(top, bottom);
      EXPECT_EQ(shot.count(column_end, shot.w, 10, 12, 14, top, bottom), 0);
    }
  }
}

// The banner's 1-point outline lies on exactly one pixel row at full strength (not
// smeared over two at half), and the faint background of the other channel buttons and
// the pointing frame is a neutral grey.
TEST(MeterViewEndToEnd, CrispBannerOutlineAndNeutralFaintBackground) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  Shot shot;
  take(home, "1000x1000", shot, "fr");
  if (::testing::Test::HasFatalFailure()) return;
  const int x0 = 12, x1 = 12 + 470;

  // The badge fills the banner's full height just right of the signal bars.
  int top = -1, bottom = -1;
  for (int y = 0; y < shot.h; ++y) {
    const unsigned char* p = shot.at(x0 + 29, y);
    if (p[0] == 255 && p[1] == 181 && p[2] == 71) {
      if (top < 0) top = y;
      bottom = y + 1;
    } else if (top >= 0) {
      break;
    }
  }
  ASSERT_GE(top, 0);
  ASSERT_EQ(bottom - top, 30);

  // Accent orange at alpha 128 over the banner background, on the edge rows only.
  auto outline_like = [](const unsigned char* p) {
    return std::abs(p[0] - 139) <= 2 && std::abs(p[1] - 103) <= 2 && std::abs(p[2] - 50) <= 2;
  };
  auto background = [](const unsigned char* p) { return p[0] == 22 && p[1] == 24 && p[2] == 28; };
  const int from = x0 + 250, to = x1 - 30;
  for (const auto& [edge, inside] : {std::pair{top, top + 1}, std::pair{bottom - 1, bottom - 2}}) {
    SCOPED_TRACE(edge);
    int on_edge = 0, clear_inside = 0;
    for (int x = from; x < to; ++x) {
      on_edge += outline_like(shot.at(x, edge));
      clear_inside += background(shot.at(x, inside));
    }
    EXPECT_EQ(on_edge, to - from);
    EXPECT_EQ(clear_inside, to - from);
  }

  // A shade lighter than the panel, the same in red, green and blue.
  EXPECT_GT(shot.count(0, x1, 28, 28, 28), 5000);
}

}  // namespace
}  // namespace tarnvik
