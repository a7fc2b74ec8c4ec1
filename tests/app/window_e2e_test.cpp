// Runs the built program as a user would, in a window on the test display.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace tarnvik {
namespace {

int run(const std::string& command) {
  return std::system(command.c_str());
}

bool have_display() {
  return std::getenv("DISPLAY") != nullptr;
}

// A screenshot run writes the image after six seconds, closes the window by itself
// and leaves no settings file behind.
TEST(WindowEndToEnd, ScreenshotRunWritesTheImageAndSavesNothing) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  const auto shot = home.path() / "shot.PNG";
  const std::string env = "XDG_CONFIG_HOME=" + (home.path() / "config").string() +
                          " XDG_CACHE_HOME=" + (home.path() / "cache").string() +
                          " SDL_AUDIODRIVER=dummy TARNVIK_TILE_SERVER=127.0.0.1:9"
                          // In sanitizer builds: the OpenGL driver stack keeps allocations
                          // of its own until exit, which are not ours to free.
                          " ASAN_OPTIONS=detect_leaks=0 ";
  ASSERT_EQ(run(env + TARNVIK_BINARY + " --demo --loc 53.55,9.99,Hamburg --size 1000x720 " +
                "--screenshot " + shot.string()),
            0);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 720);
  stbi_image_free(px);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config" / "Tarnvik" / "settings.json"));

  // An unknown extension writes nothing, and the window still closes.
  const auto txt = home.path() / "shot.txt";
  ASSERT_EQ(run(env + TARNVIK_BINARY + " --demo --screenshot " + txt.string()), 0);
  EXPECT_FALSE(std::filesystem::exists(txt));
}

}  // namespace
}  // namespace tarnvik
