// The console self-test on a simulated Airspy, from the receiver search through the
// measuring loop. It runs in a copy of this test program with the stand-in libairspy in the
// copy's drivers folder, so the process's own loader finds it exactly as the installed
// program would, and no earlier test of this process has loaded another libairspy.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/console_modes.hpp"
#include "devices/device_list.hpp"
#include "devices/driver_library.hpp"
#include "platform/child_process.hpp"
#include "platform/program_path.hpp"
#include "sim/stand_ins.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;

constexpr const char* OUT_VARIABLE = "TARNVIK_TEST_SELFTEST_OUT";

// A carrier 600 Hz above 1537.1 MHz, 0.02 full scale in noise of 0.05 rms per component.
constexpr const char* AIR = "serials=1A2B;tone_hz=1537100600;tone_level=0.02;noise=0.05";

// Level over noise the spectrum engine should read at 2.5 MS/s (8192-point FFT, a level box
// of 9 bins): the tone's windowed energy per box bin over the noise per bin,
// A² · N / (9 · 2σ²).
const double EXPECTED_SNR_DB = 10.0 * std::log10(0.02 * 0.02 * 8192 / (9 * 2 * 0.05 * 0.05));

// The child's part: the self-test on the Airspys the process's libairspy reports, then the
// stand-in's call log. Runs only when the parent below asks for it.
TEST(AirspySelftest, DISABLED_Child) {
  const char* out_path = std::getenv(OUT_VARIABLE);
  ASSERT_NE(out_path, nullptr);
  std::FILE* out = std::fopen(out_path, "w");
  ASSERT_NE(out, nullptr);
  const auto no_driver = [](const char* name) {
    return std::unexpected(std::string(name) + " left out of this test");
  };
  ReceiverDrivers drivers{
      [&] {
        return std::expected<std::shared_ptr<const RtlSdrLib>, std::string>(no_driver("rtlsdr"));
      },
      process_airspy_loader(),
      [&] { return std::expected<void, std::string>(no_driver("service")); },
      [&] {
        return std::expected<std::shared_ptr<const SdrplayApi>, std::string>(no_driver("api"));
      }};
  run_selftest(
      1537.1, [&] { return list_devices(drivers); }, out);

  const auto folder = program_folder();
  ASSERT_TRUE(folder.has_value());
  test::StandIn sim(*folder / "drivers/libairspy.so.0");
  std::fputs(sim.calls().c_str(), out);
  std::fclose(out);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AirspySelftest, MeasuresTheSimulatedCarrier) {
  test::TempDir dir;
  const auto bin = dir.path() / "bin";
  const auto program = platform::program_path();
  ASSERT_TRUE(program.has_value());
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(*program, bin / "tarnvik_tests");
  test::install_stand_in("sim_airspy", bin / "drivers/libairspy.so.0");
  const auto out_path = dir.path() / "selftest.txt";

  test::ScopedEnv air("TARNVIK_SIM_AIRSPY", AIR);
  test::ScopedEnv out(OUT_VARIABLE, out_path.c_str());
  auto child = platform::ChildProcess::spawn(
      bin / "tarnvik_tests",
      {"--gtest_filter=AirspySelftest.DISABLED_Child", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::optional<std::uint32_t> code;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !code && std::chrono::steady_clock::now() < until;) {
    auto state = child->try_wait();
    ASSERT_TRUE(state.has_value()) << state.error();
    code = *state;
    if (!code) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(code.has_value()) << "the self-test did not end";
  const std::string text = read_text(out_path);
  ASSERT_EQ(*code, 0u) << text;

  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "#1 Airspy · SN 0000000000001A2B – 1537.1 MHz");
  std::getline(lines, line);
  EXPECT_EQ(line, "open: AirSpy NOS v1.0.0-rc10 (stand-in), gain Linearity 15");

  const std::regex reading(
      R"(SNR +(-?[0-9.]+) dB  offset +([+-][0-9]+) Hz  \(165 spectrum points\))");
  std::vector<std::pair<double, double>> readings;
  while (std::getline(lines, line) && line != "done") {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, reading)) << line;
    readings.emplace_back(std::stod(m[1]), std::stod(m[2]));
  }
  EXPECT_EQ(line, "done");
  ASSERT_GE(readings.size(), 8u) << text;
  // Past the first half second the smoothed level has settled.
  for (std::size_t i = 2; i < readings.size(); ++i) {
    EXPECT_NEAR(readings[i].first, EXPECTED_SNR_DB, 0.5) << i;
    EXPECT_NEAR(readings[i].second, 600.0, 20.0) << i;
  }

  // Opened at the highest rate, measured at the 2.5 MS/s the loop picks, tuned a quarter of
  // that above the carrier, stopped and closed.
  std::string calls;
  for (std::string rest; std::getline(lines, rest);) calls += rest + "\n";
  const std::regex rate_call(R"(airspy_set_samplerate\((\d+)\))");
  std::vector<std::string> rates;
  for (std::sregex_iterator it(calls.begin(), calls.end(), rate_call), end; it != end; ++it) {
    rates.push_back((*it)[1]);
  }
  EXPECT_EQ(rates, (std::vector<std::string>{"10000000", "2500000"})) << calls;
  EXPECT_NE(calls.find("airspy_open_sn(0000000000001A2B)\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("airspy_set_freq(1537725000)\nairspy_start_rx()\n"), std::string::npos)
      << calls;
  EXPECT_TRUE(calls.ends_with("airspy_stop_rx()\nairspy_close()\n")) << calls;
}

}  // namespace
}  // namespace tarnvik
