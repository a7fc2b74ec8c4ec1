#include "devices/sdrplay/sdrplay_probe.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "devices/device_list.hpp"
#include "devices/sdrplay/sdrplay_lib.hpp"
#include "platform/end_request.hpp"
#include "sim/stand_ins.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

using test::install_stand_in;
using test::ScopedEnv;
using test::TempDir;

// The probe's limit for children that end by themselves: a busy machine may take longer
// than the program's ten seconds to start one, which would read as a hanging search.
constexpr std::chrono::milliseconds PATIENCE = std::chrono::minutes(5);

const std::string CRASH_START =
    "SDRplay: the SDRplay service is in a broken state (device search crashed, code ";
const std::string HANG_VERDICT =
    "SDRplay: the SDRplay service does not answer (device search hangs). Restart the SDRplay "
    "service or unplug and replug the RSP.";

// The real program as the probe child, finding the stand-in API by its bare name through
// LD_LIBRARY_PATH (the child inherits our environment). Scripts stand in for children
// whose exit code the program itself never produces.
class SdrplayProbe : public testing::Test {
 protected:
  void SetUp() override {
    SDRPLAY_SERVICE_OK.store(false);
    IN_PROBE_CHILD.store(false);
    install_stand_in("sim_sdrplay_api", dir_.path() / "api/libsdrplay_api.so.3");
    std::filesystem::create_directories(dir_.path() / "no_api");
  }
  void TearDown() override {
    SDRPLAY_SERVICE_OK.store(false);
    IN_PROBE_CHILD.store(false);
  }

  // Runs the program with the stand-in API configured by `settings`, or with no API at all.
  std::expected<void, std::string> check_program(const char* settings,
                                                 std::chrono::milliseconds limit = PATIENCE) {
    const auto api_dir = dir_.path() / (settings ? "api" : "no_api");
    ScopedEnv library_path("LD_LIBRARY_PATH", api_dir.c_str());
    ScopedEnv sim("TARNVIK_SIM_SDRPLAY", settings ? settings : "");
    return check_sdrplay_service({TARNVIK_BINARY, limit});
  }

  // A script child that notes each start in a file, then exits with `code`.
  std::filesystem::path script(int code) {
    const auto path = dir_.path() / ("exit" + std::to_string(code) + ".sh");
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << runs_file().string() << "'\nexit "
                        << code << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  std::filesystem::path runs_file() const { return dir_.path() / "runs"; }

  // How often a script child ran, and with which arguments.
  std::string runs() const {
    std::ifstream in(runs_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir_;
  ScopedEnv no_skip_{"VELMORA_NO_SDRPLAY_PROBE", nullptr};
};

TEST_F(SdrplayProbe, SearchThatRanPassesAndIsTrustedFromThenOn) {
  EXPECT_TRUE(check_program("count=2").has_value());
  EXPECT_TRUE(SDRPLAY_SERVICE_OK.load());

  // No child is started after a pass, not even one that would fail.
  EXPECT_TRUE(check_sdrplay_service({script(1)}).has_value());
  EXPECT_EQ(runs(), "");
}

TEST_F(SdrplayProbe, MissingApiPasses) {
  EXPECT_TRUE(check_program(nullptr).has_value());
  EXPECT_TRUE(SDRPLAY_SERVICE_OK.load());
}

TEST_F(SdrplayProbe, UnexpectedExitCodeIsACrashAndTheNextCheckProbesAgain) {
  tarnvik::test::capture_stderr();
  auto verdict = check_sdrplay_service({script(1), PATIENCE});
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string expected =
      "SDRplay: the SDRplay service is in a broken state (device search crashed, code 0x1). "
      "Restart the SDRplay service or unplug and replug the RSP, then press \U0001F504.";
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), expected);
  EXPECT_EQ(err, expected + "\n");
  EXPECT_FALSE(SDRPLAY_SERVICE_OK.load());

  EXPECT_FALSE(check_sdrplay_service({script(1), PATIENCE}).has_value());
  EXPECT_EQ(runs(), "--sdrplay-probe\n--sdrplay-probe\n") << "one child per check, one argument";

  EXPECT_TRUE(check_sdrplay_service({script(3), PATIENCE}).has_value());
  EXPECT_TRUE(SDRPLAY_SERVICE_OK.load());
}

// A child ended by a request to end that this process did not get (sent to it alone, or
// raised by a library in it) is probed once more; a second such end is a crash, even where
// a third child would have searched.
TEST_F(SdrplayProbe, AChildEndedByARequestAloneIsProbedOnceMore) {
  struct Case {
    int ends;            // how many children end themselves, before one exits 0
    const char* signal;  // with which
    bool passes;
  } const cases[] = {{1, "HUP", true}, {2, "TERM", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::filesystem::remove(runs_file());
    SDRPLAY_SERVICE_OK.store(false);
    const auto path = dir_.path() / "ends.sh";
    std::ofstream(path) << "#!/bin/sh\nruns=$(cat '" << runs_file().string()
                        << "' 2>/dev/null | wc -l)\necho \"$@\" >> '" << runs_file().string()
                        << "'\n[ \"$runs\" -ge " << c.ends << " ] && exit 0\nkill -" << c.signal
                        << " $$\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    tarnvik::test::capture_stderr();
    const auto verdict = check_sdrplay_service({path, PATIENCE});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(runs(), "--sdrplay-probe\n--sdrplay-probe\n");
    if (c.passes) {
      EXPECT_TRUE(verdict.has_value()) << verdict.error();
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_TRUE(verdict.error().starts_with(CRASH_START + "0x8f)")) << verdict.error();
    }
  }
}

// A request to end that reaches the program while a child is still being watched (the
// second child of a retry, started before the program's own request was seen) ends the
// check at once without a verdict: an ending program says nothing about the service.
TEST_F(SdrplayProbe, AProgramThatIsAskedToEndGivesNoVerdict) {
  const auto path = dir_.path() / "hangs.sh";
  std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << runs_file().string()
                      << "'\nexec sleep 600\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  // In a child of its own: the request to end is noted process-wide.
  const pid_t checker = ::fork();
  ASSERT_GE(checker, 0);
  if (checker == 0) {
    platform::take_end_requests();
    std::thread ask([this] {
      while (runs().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::raise(SIGINT);
    });
    // The limit only turns a missing mend into a failure: the request comes at once.
    const auto verdict = check_sdrplay_service({path, std::chrono::seconds(60)});
    ask.join();
    ::_exit(!verdict.has_value() && verdict.error().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(checker, &status, 0), checker);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a verdict from a program that is ending";
}

TEST_F(SdrplayProbe, CrashingSearchGivesTheCrashVerdict) {
  tarnvik::test::capture_stderr();
  auto verdict = check_program("search=crash");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(verdict.has_value());
  EXPECT_TRUE(verdict.error().starts_with(CRASH_START)) << verdict.error();
  EXPECT_TRUE(verdict.error().ends_with(
      "). Restart the SDRplay service or unplug and replug the RSP, then press \U0001F504."));
  EXPECT_FALSE(SDRPLAY_SERVICE_OK.load());
}

TEST_F(SdrplayProbe, HangingSearchIsEndedAfterTheLimit) {
  const auto limit = std::chrono::milliseconds(700);
  const auto start = std::chrono::steady_clock::now();
  tarnvik::test::capture_stderr();
  auto verdict = check_program("search=hang", limit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), HANG_VERDICT + "\n");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), HANG_VERDICT);
  EXPECT_GE(took, limit);
  EXPECT_FALSE(SDRPLAY_SERVICE_OK.load());
}

// A driver library may set SIGCHLD to be ignored, which has the system reap children the
// moment they end: the probe still reads its child's exit code (a crash is a crash, not a
// hang; a search that ran passes and the RSP is listed), and the library's setting is back
// in place afterwards.
TEST_F(SdrplayProbe, ReadsItsChildAlsoWhenADriverIgnoresSigchld) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);

  tarnvik::test::capture_stderr();
  const auto crash = check_sdrplay_service({script(1), PATIENCE});
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(crash.has_value());
  EXPECT_TRUE(crash.error().starts_with(CRASH_START + "0x1)")) << crash.error();

  const auto api = dir_.path() / "api/libsdrplay_api.so.3";
  test::StandIn sim(api);
  sim.configure("serials=A1;hw=1");
  ScopedEnv library_path("LD_LIBRARY_PATH", api.parent_path().c_str());
  ScopedEnv child_sim("TARNVIK_SIM_SDRPLAY", "serials=A1;hw=1");
  const ReceiverDrivers drivers{
      [] {
        return std::expected<std::shared_ptr<const RtlSdrLib>, std::string>(
            std::unexpected("driver library 'rtlsdr' not found"));
      },
      [] {
        return std::expected<std::shared_ptr<const AirspyLib>, std::string>(
            std::unexpected("driver library 'airspy' not found"));
      },
      [] {
        return check_sdrplay_service({TARNVIK_BINARY, PATIENCE});
      },
      [&] { return lookup_sdrplay_api({api.string()}); },
  };
  tarnvik::test::capture_stderr();
  const auto listed = list_devices(drivers);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(listed.size(), 1u) << err;
  EXPECT_EQ(listed[0].id, "A1");

  struct sigaction after {};
  ::sigaction(SIGCHLD, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST_F(SdrplayProbe, SkippedWithoutAChild) {
  {
    ScopedEnv skip("VELMORA_NO_SDRPLAY_PROBE", "");  // present, even though empty
    EXPECT_TRUE(check_sdrplay_service({script(1)}).has_value());
    EXPECT_TRUE(SDRPLAY_SERVICE_OK.load());
  }
  SDRPLAY_SERVICE_OK.store(false);
  IN_PROBE_CHILD.store(true);
  EXPECT_TRUE(check_sdrplay_service({script(1)}).has_value());
  EXPECT_TRUE(SDRPLAY_SERVICE_OK.load());
  EXPECT_EQ(runs(), "");

  // A child that cannot be started is no reason to refuse the search.
  SDRPLAY_SERVICE_OK.store(false);
  IN_PROBE_CHILD.store(false);
  EXPECT_TRUE(check_sdrplay_service({dir_.path() / "no-such-program"}).has_value());
  EXPECT_TRUE(SDRPLAY_SERVICE_OK.load());
}

// The probe child run by hand: its output is for a person reading it.
TEST_F(SdrplayProbe, ProgramPrintsTheCountOrTheApiError) {
  auto run = [&](const std::filesystem::path& api_dir, const char* settings, int& code) {
    const std::string command = "LD_LIBRARY_PATH='" + api_dir.string() + "' TARNVIK_SIM_SDRPLAY='" +
                                settings + "' '" + TARNVIK_BINARY + "' --sdrplay-probe 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  };
  int code = -1;
  EXPECT_EQ(run(dir_.path() / "api", "count=3", code), "3\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run(dir_.path() / "api", "count=20", code), "16\n");
  EXPECT_EQ(code, 0);
  // Too old, with a thread Open started still running in the library: the text, not a crash.
  EXPECT_EQ(run(dir_.path() / "api", "version=3.05;open_thread=1", code),
            "SDRplay API 3.05 is too old – please install API 3.x (3.07 or newer)\n");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(run(dir_.path() / "no_api", "", code),
            "SDRplay API: libsdrplay_api.so.3: cannot open shared object file: No such file or "
            "directory\n");
  EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace tarnvik
