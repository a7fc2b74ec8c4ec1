// The SDRplay service probe as a child of the built program: it runs from the program's
// own file, and it never outlives the program, however the program ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/stand_ins.hpp"
#include "support/patience.hpp"

extern char** environ;

namespace tarnvik {
namespace {

using namespace std::chrono_literals;

// The probe children of `parent`: processes it started with --sdrplay-probe.
std::vector<pid_t> probes_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    const auto comm_end = stat.rfind(')');
    if (comm_end == std::string::npos) continue;
    std::istringstream rest(stat.substr(comm_end + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline_file(entry.path() / "cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(cmdline_file)), {});
    if (cmdline.find("--sdrplay-probe") != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// Whether `pid`, a child of ours or a former child of the program, has ended: reaped here,
// or already reaped by the program (then it is no child of ours). False while it runs after
// `limit`; the limit only bounds how long a failure takes to show.
bool ended_within(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Waits for `pid`, a child of ours, to end.
void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The program, with the stand-in API found by its bare name, whose device search hangs.
class ProbeOfTheProgram : public testing::Test {
 protected:
  void SetUp() override {
    // Orphans of the program become ours, so a probe left behind can be seen and ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    test::install_stand_in("sim_sdrplay_api", dir_.path() / "api/libsdrplay_api.so.3");
  }

  // The program in a process group of its own, as a terminal starts a job: its end signals
  // at their defaults but for those in `ignored` (as nohup leaves them), whatever the test
  // runner was started with.
  pid_t start(const std::vector<std::string>& args,
              const std::filesystem::path& errors = "/dev/null",
              std::initializer_list<int> ignored = {}) {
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
    for (const int s : ignored) sigdelset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Ignored signals stay ignored through exec; only the spawn is to ignore them.
    std::vector<std::pair<int, struct sigaction>> before;
    for (const int s : ignored) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      before.emplace_back();
      before.back().first = s;
      ::sigaction(s, &ignore, &before.back().second);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    for (const auto& [s, action] : before) ::sigaction(s, &action, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
  }

  // Waits for the program's first probe child, and gives the probe children then running;
  // none when the program ended before.
  std::vector<pid_t> probes_started(pid_t program) {
    for (;;) {
      auto probes = probes_of(program);
      if (!probes.empty()) return probes;
      if (::waitpid(program, nullptr, WNOHANG) == program) return {};
      std::this_thread::sleep_for(20ms);
    }
  }

  test::TempDir dir_;
  test::ScopedEnv library_path_{"LD_LIBRARY_PATH", (dir_.path() / "api").c_str()};
  test::ScopedEnv sim_{"TARNVIK_SIM_SDRPLAY", "search=hang"};
  test::ScopedEnv probe_on_{"VELMORA_NO_SDRPLAY_PROBE", nullptr};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").c_str()};
};

// The window closes (SIGTERM asks it to), or a console mode is ended, while its receiver
// search waits for a hanging probe: no probe is left running. The program may end its probe
// itself (the window takes its time to close, and the search gives up on the probe after
// ten seconds); a probe still running once the program has gone is the fault.
TEST_F(ProbeOfTheProgram, EndsWithTheProgramWhileTheSearchHangs) {
  std::vector<std::vector<std::string>> modes = {{"--list"}, {"--selftest"}};
  if (std::getenv("DISPLAY") != nullptr) modes.push_back({"--loc", "1,2"});
  for (const auto& args : modes) {
    SCOPED_TRACE(args.front());
    const pid_t program = start(args);
    ASSERT_GT(program, 0);
    const auto probes = probes_started(program);
    ASSERT_FALSE(probes.empty()) << "the program ended without starting a probe";
    ASSERT_EQ(probes.size(), 1u);

    ASSERT_EQ(::kill(program, SIGTERM), 0);
    reap(program);
    if (!ended_within(probes[0], test::PATIENCE)) {
      ADD_FAILURE() << "the probe outlived the program";
      ::kill(probes[0], SIGKILL);
      reap(probes[0]);
    }
  }
}

// Ctrl+C, a request to terminate or a hang-up reaches the terminal's whole job: the
// window's probe child too, while its device search runs. That child's end is no verdict on
// the SDRplay service: the program ends without a word about it. Nor is a hang-up that the
// program was started to ignore (nohup).
TEST_F(ProbeOfTheProgram, ARequestToEndTheJobIsNoVerdictOnTheService) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  struct Case {
    int to_group;
    bool ignored_at_start;
  };
  for (const auto& c :
       {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << strsignal(c.to_group) << (c.ignored_at_start ? ", ignored" : ""));
    const auto errors = dir_.path() / "stderr.txt";
    const pid_t program = c.ignored_at_start ? start({"--loc", "1,2"}, errors, {c.to_group})
                                             : start({"--loc", "1,2"}, errors);
    ASSERT_GT(program, 0);
    const auto probes = probes_started(program);
    ASSERT_FALSE(probes.empty()) << "the program ended without starting a probe";

    ASSERT_EQ(::kill(-program, c.to_group), 0);
    // It ignores the hang-up and runs on.
    if (c.ignored_at_start) {
      ASSERT_EQ(::kill(program, SIGTERM), 0);
    }
    reap(program);
    std::ifstream said(errors);
    const std::string text((std::istreambuf_iterator<char>(said)), {});
    EXPECT_EQ(text.find("SDRplay"), std::string::npos) << text;
    for (const pid_t probe : probes) {
      if (!ended_within(probe, test::PATIENCE)) {
        ADD_FAILURE() << "the probe outlived the program";
        ::kill(probe, SIGKILL);
        reap(probe);
      }
    }
  }
}

// A driver library that ends its own probe child with a request to end (here SIGTERM as the
// API opens), while nobody asked the program to end: the probe asks once more, then gives
// the crash verdict of that end and lists the rest. A machine too busy to start the second
// child within the probe's ten seconds gets the verdict of a hanging search instead.
TEST_F(ProbeOfTheProgram, AChildEndedByARequestOfItsOwnIsProbedOnceMore) {
  const auto log = dir_.path() / "probes";
  const std::string settings =
      "probe_signal=" + std::to_string(SIGTERM) + ";probe_log=" + log.string();
  test::ScopedEnv sim("TARNVIK_SIM_SDRPLAY", settings.c_str());
  const auto probes = [&log] {
    std::ifstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  };
  const auto errors = dir_.path() / "stderr.txt";
  const pid_t program = start({"--list"}, errors);
  ASSERT_GT(program, 0);
  // Until the program ends, or a third child opens the API: then there is no end to them.
  const auto give_up = std::chrono::steady_clock::now() + test::PATIENCE;
  int status = 0;
  while (::waitpid(program, &status, WNOHANG) != program) {
    if (probes() > 2 || std::chrono::steady_clock::now() >= give_up) {
      ::kill(program, SIGKILL);
      reap(program);
      FAIL() << probes() << " probe children opened the API, and the program still runs";
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream said(errors);
  const std::string text((std::istreambuf_iterator<char>(said)), {});
  if (text.find("(device search hangs)") != std::string::npos) {
    EXPECT_LE(probes(), 2);
    return;
  }
  EXPECT_NE(text.find("(device search crashed, code 0x8f)"), std::string::npos) << text;
  EXPECT_EQ(probes(), 2);
}

// A program file replaced or removed while the program runs (an upgrade): the probe still
// runs the program that is running, here to find the device search crashing. (A probe that
// could not be started would leave the search to the program, which would crash without a
// verdict.) A machine too busy to run the child within the probe's ten seconds gets the
// verdict of a hanging search instead, which also says that a child was started.
TEST_F(ProbeOfTheProgram, RunsFromTheRunningProgramAfterItsFileIsGone) {
  test::ScopedEnv crash("TARNVIK_SIM_SDRPLAY", "search=crash");
  const auto copy = dir_.path() / "tarnvik";
  std::filesystem::copy_file(TARNVIK_BINARY, copy);
  const int fd = ::open(copy.c_str(), O_RDONLY);  // inherited by the shell below
  ASSERT_GE(fd, 0);
  std::filesystem::remove(copy);

  const std::string command = "exec /proc/self/fd/" + std::to_string(fd) + " --list 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  ::close(fd);
  if (out.find("(device search hangs)") != std::string::npos) return;
  EXPECT_NE(out.find("(device search crashed, code "), std::string::npos) << out;
}

}  // namespace
}  // namespace tarnvik
