// Runs the built program as a user would, in a window on the test display.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/silent_server.hpp"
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

// Closing the window while the map-tiles thread waits for a server that never answers:
// the program still ends normally.
TEST(WindowEndToEnd, ClosesWhileDownloadsAreInFlight) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  testing::SilentServer server;
  const auto shot = home.path() / "shot.png";
  const std::string env = "XDG_CONFIG_HOME=" + (home.path() / "config").string() +
                          " XDG_CACHE_HOME=" + (home.path() / "cache").string() +
                          " SDL_AUDIODRIVER=dummy TARNVIK_TILE_SERVER=" + server.host() +
                          " ASAN_OPTIONS=detect_leaks=0 ";
  EXPECT_EQ(
      run(env + TARNVIK_BINARY + " --demo --loc 53.55,9.99,Hamburg --screenshot " + shot.string()),
      0);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// Without any display SDL would fall back on a driver without a screen and the program
// would run on unseen: it says why on standard error and ends instead. (`timeout` only
// turns the old endless run into a failure.)
TEST(WindowEndToEnd, WithoutADisplaySaysSoAndEnds) {
  testing::TempFolder home;
  const auto errors = home.path() / "stderr.txt";
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_CONFIG_HOME=" +
      (home.path() / "config").string() + " XDG_CACHE_HOME=" + (home.path() / "cache").string() +
      " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 timeout 120 " + TARNVIK_BINARY +
      " --demo 2>" + errors.string();
  EXPECT_EQ(run(command), 0);
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // (libwayland may write a line of its own before.)
  EXPECT_TRUE(text.ends_with(
      "no display to open the window on (SDL found only its \"offscreen\" video driver)\n"))
      << text;
}

}  // namespace
}  // namespace tarnvik
