// `tarnvik --selftest` on a simulated Airspy: a copy of the built program with the stand-in
// libairspy in its drivers folder, found and driven as the installed program would.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/stand_ins.hpp"

namespace tarnvik {
namespace {

// Level over noise the spectrum engine should read at 2.5 MS/s (8192-point FFT, a level box
// of 9 bins) for a carrier of amplitude A in noise of σ rms per component: the windowed
// tone energy per box bin over the noise per bin, A² · N / (9 · 2σ²).
constexpr double TONE = 0.02, NOISE = 0.05;
const double EXPECTED_SNR_DB = 10.0 * std::log10(TONE * TONE * 8192 / (9 * 2 * NOISE * NOISE));

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AirspySelftest, MeasuresTheSimulatedCarrier) {
  test::TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(TARNVIK_BINARY, bin / "tarnvik");
  test::install_stand_in("sim_airspy", bin / "drivers/libairspy.so.0");
  test::install_stand_in("sim_rtlsdr", bin / "drivers/librtlsdr.so.0");
  const auto calls_path = dir.path() / "calls.txt";
  const auto stdout_path = dir.path() / "stdout.txt";
  const auto stderr_path = dir.path() / "stderr.txt";

  // A carrier 600 Hz above 1537.1 MHz. No RTL-SDR stick attached; no SDRplay service probe.
  const std::string command = fmt::format(
      "VELMORA_NO_SDRPLAY_PROBE= TARNVIK_SIM_RTLSDR='count=0' "
      "TARNVIK_SIM_AIRSPY='serials=1A2B;tone_hz=1537100600;"
      "tone_level={};noise={};log_file={}' {} --selftest >{} 2>{}",
      TONE, NOISE, calls_path.string(), (bin / "tarnvik").string(), stdout_path.string(),
      stderr_path.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string out = read_text(stdout_path);
  EXPECT_EQ(read_text(stderr_path), "");

  // How much of the four seconds the opening uses up depends on the machine: a busy one
  // may print no open line and no reading. The readings themselves, measurement by
  // measurement, are the Airspy loop test's.
  const auto lines = lines_of(out);
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines.front(), "#1 Airspy · SN 0000000000001A2B – 1537.1 MHz");
  EXPECT_EQ(lines.back(), "done");
  const bool opened = lines.size() > 2;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i == 1) {
      EXPECT_EQ(lines[i], "open: AirSpy NOS v1.0.0-rc10 (stand-in), gain Linearity 15");
      continue;
    }
    double snr = 0, offset = 0;
    int points = 0, end = 0;
    const int got =
        std::sscanf(lines[i].c_str(), "SNR %lf dB  offset %lf Hz  (%d spectrum points)%n", &snr,
                    &offset, &points, &end);
    ASSERT_TRUE(got == 3 && static_cast<std::size_t>(end) == lines[i].size()) << lines[i];
    EXPECT_EQ(points, 165) << lines[i];
    EXPECT_NEAR(offset, 600.0, 20.0) << lines[i];
    EXPECT_LE(snr, EXPECTED_SNR_DB + 1.0) << lines[i];
  }

  // Once it was open: opened by serial at the highest rate, measured at the 2.5 MS/s the
  // loop picks, tuned a quarter of that above the carrier. (Whether the stop and close come
  // before the process ends depends on the machine too.)
  if (!opened) return;
  const std::string calls = read_text(calls_path);
  std::vector<std::string> rates;
  for (const auto& call : lines_of(calls)) {
    const std::string_view prefix = "airspy_set_samplerate(";
    if (call.starts_with(prefix))
      rates.push_back(call.substr(prefix.size(), call.size() - prefix.size() - 1));
  }
  EXPECT_EQ(rates, (std::vector<std::string>{"10000000", "2500000"})) << calls;
  EXPECT_NE(calls.find("airspy_open_sn(0000000000001A2B)\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("airspy_set_freq(1537725000)\nairspy_start_rx()\n"), std::string::npos)
      << calls;
}

}  // namespace
}  // namespace tarnvik
