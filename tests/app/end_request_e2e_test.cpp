// Ctrl+C, a request to terminate and a hang-up, sent to the built program's process group
// as a terminal does, at moments from its very start on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "support/patience.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace tarnvik {
namespace {

using namespace std::chrono_literals;

// The program in a process group of its own, its end signals at their defaults, whatever
// the test runner was started with.
pid_t start_in_own_group(const std::vector<std::string>& args) {
  std::vector<std::string> all{TARNVIK_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Whether the process has `signal` blocked or caught: then it answers the signal itself,
// and must not be ended by the signal's default action.
bool answers_itself(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool answers = false;
  while (std::getline(status, line)) {
    if (!line.starts_with("SigBlk:") && !line.starts_with("SigCgt:")) continue;
    const std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
    answers = answers || (mask >> (signal - 1) & 1) != 0;
  }
  return answers;
}

// The wait status of `pid` once it has ended; nothing when it still runs after `limit`
// (then it is killed). The limit only turns a program that keeps running into a failure.
std::optional<int> end_within(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// At every moment from its start on, the window program ends on each of the three: through
// its normal exit once it runs code of its own (only before that, while the system is still
// loading its libraries, may the signal's own default end it). The settings it had not read
// yet are never overwritten.
TEST(EndRequests, EndTheWindowProgramAtAnyMomentOfItsStart) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::TempFolder home;
  using testing::ScopedEnv;
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").c_str());
  ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  ScopedEnv tiles("TARNVIK_TILE_SERVER", "127.0.0.1:9");
  ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
  const auto settings = home.path() / "config" / "Tarnvik" / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << R"({"has_loc": true, "lat": 53.55, "lon": 9.99, "zoom": 12})";

  struct Case {
    int signal;
    std::chrono::milliseconds after;
  };
  const Case cases[] = {{SIGINT, 0ms},   {SIGTERM, 100ms}, {SIGHUP, 200ms},
                        {SIGINT, 300ms}, {SIGTERM, 400ms}, {SIGHUP, 500ms},
                        {SIGINT, 600ms}, {SIGTERM, 800ms}, {SIGHUP, 1000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << strsignal(c.signal) << " after " << c.after.count() << " ms");
    const pid_t program = start_in_own_group({"--demo"});
    ASSERT_GT(program, 0);
    std::this_thread::sleep_for(c.after);
    const bool answers = answers_itself(program, c.signal);
    ASSERT_EQ(::kill(-program, c.signal), 0);
    const auto status = end_within(program, test::PATIENCE);
    ASSERT_TRUE(status.has_value()) << "still running";
    if (WIFSIGNALED(*status) && !answers) {
      EXPECT_EQ(WTERMSIG(*status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(*status)) << "ended by " << strsignal(WTERMSIG(*status));
      EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
    const Settings kept = load_settings();
    EXPECT_TRUE(kept.has_loc);
    EXPECT_EQ(kept.zoom, 12);
  }
}

}  // namespace
}  // namespace tarnvik
