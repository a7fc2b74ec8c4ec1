// The console modes of the built program, run as a user would, on stand-in drivers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/stand_ins.hpp"
#include "support/full_pipe.hpp"
#include "support/run_command.hpp"

namespace tarnvik {
namespace {

using test::Output;

Output run(const std::string& command) {
  return test::run_command(command);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Checks a self-test's output for what holds however fast the machine is: how much of the
// four seconds the listing and the opening use up varies, so there may be no open line and
// no reading. The heading comes first and `last` last; in between an open line at most
// (second, starting with `open`), then only readings: offsets near +600 Hz, `points`
// spectrum points, and a level that rises from 0 dB towards `level_db` without passing it.
// (The readings themselves, look by look, are the console loop's unit tests.)
void expect_selftest(const std::vector<std::string>& got, const std::string& heading,
                     const std::string& open, float level_db, std::size_t points,
                     const std::string& last = "done") {
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front(), heading);
  EXPECT_EQ(got.back(), last);
  for (std::size_t i = 1; i + 1 < got.size(); ++i) {
    const std::string& line = got[i];
    if (i == 1 && line.starts_with("open: ")) {
      EXPECT_EQ(line.rfind(open, 0), 0u) << line;
      continue;
    }
    float snr = 0;
    int offset = 0;
    unsigned count = 0;
    char tail = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "SNR %f dB  offset %d Hz  (%u spectrum points%c", &snr,
                          &offset, &count, &tail),
              4)
        << line;
    EXPECT_EQ(tail, ')') << line;
    EXPECT_NEAR(offset, 600, 30) << line;
    EXPECT_EQ(count, points) << line;
    EXPECT_GE(snr, -1.0f) << line;
    EXPECT_LE(snr, level_db + 1.0f) << line;
  }
}

const std::string QUIET = "VELMORA_NO_SDRPLAY_PROBE= ";

// With Debian's own driver libraries and nothing attached: empty list, no receiver.
TEST(ConsoleEndToEnd, NothingAttached) {
  const std::string env = QUIET + "LD_LIBRARY_PATH=/nonexistent ";
  auto list = run(env + TARNVIK_BINARY + " --list");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.text, "");
  auto self = run(env + TARNVIK_BINARY + " --selftest");
  EXPECT_EQ(self.status, 0);
  EXPECT_EQ(self.text, "no receiver found\n");
}

// The stand-in SDRplay API with an RSP2 streaming a carrier 600 Hz above 1537.1 MHz;
// the service probe runs as a real child process. A machine too busy to start that child
// within the probe's ten seconds gets the verdict of a hanging service and no receiver;
// anything else must be the self-test on the RSP.
TEST(ConsoleEndToEnd, SelftestOnSdrplay) {
  test::TempDir dir;
  test::install_stand_in("sim_sdrplay_api", dir.path() / "libsdrplay_api.so.3");
  const std::string env = "LD_LIBRARY_PATH=" + dir.path().string() +
                          " TARNVIK_SIM_SDRPLAY='serials=RSP-7;hw=2;tone_rf=1537100600;"
                          "tone_amp=300;noise=300' ";
  const auto errors = dir.path() / "stderr.txt";
  auto out = run(env + TARNVIK_BINARY + " --selftest 2>" + errors.string());
  EXPECT_EQ(out.status, 0);
  if (out.text == "no receiver found\n") {
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(said.find("SDRplay service does not answer (device search hangs)"), std::string::npos)
        << said;
    return;
  }
  expect_selftest(lines(out.text), "SDRplay RSP2 \u00b7 SN RSP-7 \u2013 1537.1 MHz",
                  "open: SDRplay RSP2 \u00b7 SN RSP-7, gain LNA 2", 25.7f, 205);
}

// A copy of the program with the simulated librtlsdr in its drivers folder, as a user
// would unpack it next to the program.
class ProgramWithStick {
 public:
  ProgramWithStick() {
    std::filesystem::copy_file(TARNVIK_BINARY, dir_.path() / "tarnvik");
    test::install_stand_in("sim_rtlsdr", dir_.path() / "drivers" / "librtlsdr.so.0");
  }
  // The shell command; standard error goes nowhere unless `errors` redirects it elsewhere.
  std::string command(const std::string& sim, const std::string& args,
                      const std::string& errors = "2>/dev/null") const {
    return QUIET + "TARNVIK_SIM_RTLSDR='" + sim + "' " + (dir_.path() / "tarnvik").string() + " " +
           args + " " + errors;
  }
  Output run(const std::string& sim, const std::string& args,
             const std::string& errors = "2>/dev/null") const {
    return tarnvik::run(command(sim, args, errors));
  }

 private:
  test::TempDir dir_;
};

// A carrier 600 Hz above 1537.1 MHz, amplitude 0.05 in noise of 0.05 per component:
// level = A^2 * N / ((2I+1) * s2) + 1 = 0.0025 * 4096 / (11 * 0.005) + 1 = 187 (22.7 dB).
const std::string STICK = "signal=carrier;carrier_hz=1537100600;amplitude=0.05;noise=0.05";

TEST(ConsoleEndToEnd, ListAndSelftestOnASimulatedStick) {
  ProgramWithStick program;
  auto list = program.run(STICK, "--list --selftest");  // the list wins
  EXPECT_EQ(list.status, 0);
  auto listed = lines(list.text);
  ASSERT_EQ(listed.size(), 1u) << list.text;
  ASSERT_EQ(listed[0].rfind("RtlSdr  ", 0), 0u) << listed[0];
  const std::string label = listed[0].substr(8, listed[0].find("  [") - 8);

  auto self = program.run(STICK, "--selftest");
  EXPECT_EQ(self.status, 0);
  expect_selftest(lines(self.text), label + " \u2013 1537.1 MHz",
                  "open: Generic RTL2832U OEM, gain 40.2 dB", 22.7f, 201);
}

// The stick is pulled after two reads; the run is then lost at its next empty wait. Unless
// the opening used up the four seconds, the loss text ends the output.
TEST(ConsoleEndToEnd, SelftestEndsWithTheStickText) {
  ProgramWithStick program;
  const std::string heading = "#1 RTL2838UHIDIR \u00b7 SN 00000001 \u2013 1537.1 MHz";
  const std::string open = "open: Generic RTL2832U OEM, gain 40.2 dB";
  auto lost = program.run(STICK + ";gone_after=2", "--selftest");
  EXPECT_EQ(lost.status, 0);
  auto got = lines(lost.text);
  const bool slow = !got.empty() && got.back() == "done";
  expect_selftest(got, heading, open, 22.7f, 201,
                  slow ? "done" : "Connection to the receiver lost.");

  auto refused = program.run(STICK + ";freq_result=-1", "--selftest 1537.1");
  got = lines(refused.text);
  ASSERT_FALSE(got.empty()) << refused.text;
  EXPECT_EQ(got.front(), heading);
  if (got.back() != "done") {
    ASSERT_EQ(got.size(), 2u) << refused.text;
    EXPECT_EQ(got[1], "Generic RTL2832U OEM: 1537.100 MHz not accepted");
  }
}

// A driver that sizes the gain list beyond reason: the self-test names the fault, however
// long the opening takes, and does not end on "done" alone.
TEST(ConsoleEndToEnd, SelftestSaysWhyAStickWithAbsurdGainsDoesNotOpen) {
  ProgramWithStick program;
  const std::string heading = "#1 RTL2838UHIDIR \u00b7 SN 00000001 \u2013 1537.1 MHz";
  for (const char* count : {"2147483647", "67108864"}) {
    auto self = program.run(STICK + ";gain_count=" + count, "--selftest");
    EXPECT_EQ(self.status, 0);
    EXPECT_EQ(self.text, heading + "\nRTL-SDR #1: the driver reports " + count +
                             " gain steps, not 0 to 256 \u2013 a faulty driver? Reinstall "
                             "librtlsdr\n");
  }
}

// A tuner that reports no gains (the driver's error return as the count) still measures.
TEST(ConsoleEndToEnd, SelftestMeasuresAStickThatReportsNoGains) {
  ProgramWithStick program;
  auto self = program.run(STICK + ";gain_count=-5", "--selftest");
  EXPECT_EQ(self.status, 0);
  EXPECT_NE(self.text.find("\nSNR "), std::string::npos) << self.text;
  EXPECT_EQ(self.text.find("gain steps"), std::string::npos) << self.text;
}

// Diagnostic lines (the KrakenSDR line on opening, the reader's line when the stick leaves)
// into a standard error that cannot be written are lost, and the self-test goes on.
TEST(ConsoleEndToEnd, DiagnosticsIntoAFullOrClosedStandardErrorAreLost) {
  ProgramWithStick program;
  const std::string kraken = STICK + ";count=2;serials=1000,1001;gone_after=31";
  for (const char* errors : {"2>/dev/full", "2>&-"}) {
    auto out = program.run(kraken, "--selftest", errors);
    EXPECT_EQ(out.status, 0) << errors;
    auto got = lines(out.text);
    ASSERT_FALSE(got.empty()) << errors;
    EXPECT_NE(got.front().find("KrakenSDR"), std::string::npos) << got.front();
    // On a slow machine the four seconds may end before the stick leaves.
    EXPECT_TRUE(got.back() == "Connection to the receiver lost." || got.back() == "done")
        << errors << "\n"
        << out.text;
  }
}

// The wait status of a shell command whose standard output is a pipe that nobody reads any
// more (as after `| head -1`), with SIGPIPE at its default as a shell leaves it.
int status_into_a_closed_pipe(const std::string& command) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  ::close(fds[0]);
  const std::string exec = "exec env " + command;
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", exec.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs a shell command with standard error on `errors`, collecting its standard output.
Output run_with_errors_on(const std::string& command, int errors) {
  Output out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  const std::string exec = "exec env " + command;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    ::execl("/bin/sh", "sh", "-c", exec.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::array<char, 4096> buf{};
  ssize_t n;
  while ((n = ::read(fds[0], buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.text.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (::waitpid(pid, &out.status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// Standard error on an ordinary pipe that is full and never read (a launcher that reads it
// only at the end): the diagnostic lines (the KrakenSDR line on opening) are lost, and the
// self-test measures, prints its readings and ends as usual. (That the KrakenSDR line never
// holds up the opening, and with it the open line, is checked where the test decides how long
// the opening may take: how far it gets in four seconds depends on the machine.)
TEST(ConsoleEndToEnd, SelftestWithStandardErrorOnAFullPipeNobodyReads) {
  ProgramWithStick program;
  testing::FullPipe errors;
  auto out = run_with_errors_on(
      program.command(STICK + ";count=2;serials=1000,1001", "--selftest", ""), errors.write_end());
  EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.status;
  auto got = lines(out.text);
  ASSERT_FALSE(got.empty()) << out.text;
  EXPECT_NE(got.front().find("KrakenSDR"), std::string::npos) << got.front();
  expect_selftest(got, got.front(), "open: KrakenSDR CH0, gain 40.2 dB", 22.7f, 201);
}

// Lines that cannot be written are dropped: the list ends normally, and the self-test runs
// its four seconds, stops the measurement and ends with exit code 0.
TEST(ConsoleEndToEnd, OutputIntoAPipeWithoutReaderIsDropped) {
  ProgramWithStick program;
  for (const char* mode : {"--list", "--selftest"}) {
    const int status = status_into_a_closed_pipe(program.command(STICK, mode));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << mode << ": wait status " << status;
  }
}

}  // namespace
}  // namespace tarnvik
