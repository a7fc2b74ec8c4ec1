// Runs the built program as a user would, in a window on the test display.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/map_projection.hpp"
#include "app/settings.hpp"
#include "support/full_pipe.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "support/silent_server.hpp"
#include "support/temp_folder.hpp"
#include "support/test_display.hpp"

extern char** environ;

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

// A screenshot path that is a pipe nobody reads, or a folder, is a screenshot that could not be
// saved: the window still closes and the pipe or folder stays as it was. (`timeout` only turns
// the old wait for a reader into a failure.)
TEST(WindowEndToEnd, AScreenshotPathThatIsAPipeOrAFolderIsLeftAlone) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  const auto pipe = home.path() / "pipe.png";
  const auto folder = home.path() / "folder.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  const std::string env = "XDG_CONFIG_HOME=" + (home.path() / "config").string() +
                          " XDG_CACHE_HOME=" + (home.path() / "cache").string() +
                          " SDL_AUDIODRIVER=dummy TARNVIK_TILE_SERVER=127.0.0.1:9"
                          " ASAN_OPTIONS=detect_leaks=0 " +
                          test::within_patience();
  for (const auto& path : {pipe, folder}) {
    EXPECT_EQ(run(env + TARNVIK_BINARY + " --demo --screenshot " + path.string()), 0) << path;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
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

// Whether the child `pid` has ended; it is left to be reaped.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// Fresh cache files of the tiles around (lat, lon) at `zoom`, and a watch on their folders
// that tells when the program opens one: the sign that its map now shows that zoom.
class TileWatch {
 public:
  TileWatch(const std::filesystem::path& cache, double lat, double lon, std::uint8_t zoom)
      : fd_(::inotify_init1(IN_CLOEXEC)) {
    const WorldPixel centre = latlon_to_pixel(lat, lon, zoom);
    const int cx = static_cast<int>(centre.x / 256);
    const int cy = static_cast<int>(centre.y / 256);
    for (int x = cx - 4; x <= cx + 4; ++x) {
      const auto folder = cache / "Tarnvik" / "tiles" / std::to_string(zoom) / std::to_string(x);
      std::filesystem::create_directories(folder);
      for (int y = cy - 4; y <= cy + 4; ++y)
        std::ofstream(folder / (std::to_string(y) + ".png")) << "not an image";
      ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
  }
  ~TileWatch() { ::close(fd_); }
  TileWatch(const TileWatch&) = delete;
  TileWatch& operator=(const TileWatch&) = delete;

  // Whether one of the tiles was opened before `pid` ended or `limit` passed.
  bool wait_for_open(pid_t pid, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd watch{fd_, POLLIN, 0};
      if (::poll(&watch, 1, 200) > 0) return true;
      if (ended(pid)) return false;
    }
    return false;
  }

 private:
  int fd_;
};

pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& errors) {
  std::vector<std::string> all{TARNVIK_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Closing the terminal the program was started from (a hang-up) ends it as a request to
// terminate does: through the normal exit, which saves the zoom the wheel changed.
TEST(WindowEndToEnd, AHangUpSavesTheZoomAndEndsNormally) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  using testing::ScopedEnv;
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").c_str());
  ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  ScopedEnv tiles("TARNVIK_TILE_SERVER", "127.0.0.1:9");
  ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
  const auto settings = home.path() / "config" / "Tarnvik" / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "zoom": 10})";
  TileWatch drawn(home.path() / "cache", 53.55, 9.99, 10);
  TileWatch zoomed_in(home.path() / "cache", 53.55, 9.99, 11);

  // A display of its own: another test's window or pointer on a shared one could take the
  // pointer away from the map.
  testing::OwnDisplay own;
  ASSERT_TRUE(own.name().has_value()) << "no Xvfb";
  ScopedEnv on_own("DISPLAY", own.name()->c_str());
  testing::TestDisplay display;
  ASSERT_TRUE(display.open());
  display.rest_pointer_at(0, 0);  // off the window to come: only the test's move hovers the map
  const auto errors = home.path() / "stderr.txt";
  const pid_t program = spawn({"--demo", "--size", "1000x720"}, errors);
  ASSERT_GT(program, 0);
  bool reaped = false;
  // A failed assertion must not leave the program running.
  const std::unique_ptr<const pid_t, std::function<void(const pid_t*)>> guard(
      &program, [&reaped](const pid_t* pid) {
        if (reaped) return;
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
      });
  // The limits only turn a program that never gets there into a failure.
  const auto give_up = std::chrono::steady_clock::now() + test::PATIENCE;
  const auto window = display.wait_for_window_of(
      program, [&] { return ended(program) || std::chrono::steady_clock::now() > give_up; });
  ASSERT_NE(window, 0u) << "no window";
  // The toolkit finds what the pointer is over from the frame before: the wheel must come
  // after a frame that drew the map with the pointer over it.
  ASSERT_TRUE(drawn.wait_for_open(program, test::PATIENCE)) << "no map drawn";
  const auto pointer_limit = std::chrono::steady_clock::now() + test::PATIENCE;
  ASSERT_TRUE(display.point_at(
      window, 750, 400,  // over the map, the right-hand column
      [&] { return ended(program) || std::chrono::steady_clock::now() > pointer_limit; }))
      << "no frame drawn with the pointer over the map";
  display.wheel_up(window, 750, 400);
  EXPECT_TRUE(zoomed_in.wait_for_open(program, test::PATIENCE)) << "the map did not zoom in";

  ASSERT_EQ(::kill(program, SIGHUP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  reaped = true;
  std::ifstream said(errors);
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(load_settings().zoom, 11) << text;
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
      " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 " + test::within_patience() +
      TARNVIK_BINARY + " --demo 2>" + errors.string();
  EXPECT_EQ(run(command), 0);
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // (libwayland may write a line of its own before.)
  EXPECT_TRUE(text.ends_with(
      "no display to open the window on (SDL found only its \"offscreen\" video driver)\n"))
      << text;
}

// Reaps `pid` (a child of ours) once it has ended; false when it still runs after `limit`.
bool reaped_within(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A watch on the settings folder that tells when a reader closes settings.json.
class SettingsReadWatch {
 public:
  explicit SettingsReadWatch(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE);
  }
  ~SettingsReadWatch() { ::close(fd_); }
  SettingsReadWatch(const SettingsReadWatch&) = delete;
  SettingsReadWatch& operator=(const SettingsReadWatch&) = delete;

  // Whether the file was closed after reading before `pid` ended or the patience ran out.
  bool wait(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + test::PATIENCE;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < give_up && !ended(pid)) {
      pollfd watch{fd_, POLLIN, 0};
      if (::poll(&watch, 1, 200) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name) == "settings.json") return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

// Standard error on an ordinary pipe that is full and never read, and a settings file the
// program refused: closed with SIGTERM, the window still ends, although its last save
// reports on that stream that it kept the refused file. A library writes a line of its own
// there on the main thread while the window opens (libwayland, tried first and missing
// XDG_RUNTIME_DIR, before the display library falls back on X11); that write once held the
// start for ever.
TEST(WindowEndToEnd, EndsOnSigtermWhileStandardErrorIsAFullPipeNobodyReads) {
  if (!have_display()) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  std::filesystem::create_directories(home.path() / "config" / "Tarnvik");
  std::ofstream(home.path() / "config" / "Tarnvik" / "settings.json") << "{ not json";
  SettingsReadWatch read_is_closed(home.path() / "config" / "Tarnvik");

  testing::FullPipe errors;
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                  "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                  "SDL_AUDIODRIVER=dummy", "TARNVIK_TILE_SERVER=127.0.0.1:9",
                                  "ASAN_OPTIONS=detect_leaks=0", "SDL_VIDEODRIVER=wayland,x11",
                                  // left out below
                                  "XDG_RUNTIME_DIR=", "WAYLAND_DISPLAY="};
  const std::size_t own = env.size();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view inherited = *e;
    bool replaced = false;
    for (std::size_t i = 0; i < own; ++i) {
      const std::string_view name = std::string_view(env[i]).substr(0, env[i].find('=') + 1);
      replaced = replaced || inherited.starts_with(name);
    }
    if (!replaced) env.emplace_back(inherited);
  }
  env.erase(env.begin() + static_cast<std::ptrdiff_t>(own) - 2, env.begin() + own);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = TARNVIK_BINARY, demo = "--demo";
  char* argv[] = {program.data(), demo.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors.write_end(), STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);

  // The program has read its settings once it closes the file it read: the end request
  // then goes through the last save, however its threads came up.
  const bool read = read_is_closed.wait(pid);
  EXPECT_TRUE(read) << "the settings were never read";
  ASSERT_EQ(::kill(pid, read ? SIGTERM : SIGKILL), 0);
  if (!reaped_within(pid, test::PATIENCE)) {
    ADD_FAILURE() << "the window did not end";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(std::filesystem::exists(home.path() / "config" / "Tarnvik" / "settings.json.bad"));
}

}  // namespace
}  // namespace tarnvik
