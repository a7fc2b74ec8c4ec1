// The whole measuring loop on a simulated Airspy: a carrier 600 Hz above the channel
// frequency, streamed as float I/Q at the receiver's pace. The readings are counted by
// measurements, so they do not depend on how fast the machine is.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devices/airspy/airspy_device.hpp"
#include "devices/sim_drivers.hpp"
#include "engine/device_loop.hpp"
#include "engine/measuring_run.hpp"

namespace tarnvik {
namespace {

// Level over noise at 2.5 MS/s (8192-point FFT, a level box of 9 bins) for a carrier of
// amplitude A in noise of σ rms per component: the windowed tone energy per box bin over the
// noise per bin, A² · N / (9 · 2σ²).
constexpr double TONE = 0.02, NOISE = 0.05;
const double EXPECTED_SNR_DB = 10.0 * std::log10(TONE * TONE * 8192 / (9 * 2 * NOISE * NOISE));

TEST(AirspyLoop, MeasuresTheCarrier) {
  test::SimDrivers sim;
  sim.airspy.configure(
      fmt::format("serials=1A2B;tone_hz=1537100600;tone_level={};noise={}", TONE, NOISE));
  auto device = open_airspy("1A2B", sim.airspy_loader());
  ASSERT_TRUE(device.has_value()) << device.error();

  test::MeasuringRun run(16);
  const auto result = run_opened_device(std::move(*device), run.shared, *run.receiver, run.notify,
                                        1537.1e6, std::nullopt, false);
  EXPECT_FALSE(result.has_value()) << *result;
  ASSERT_TRUE(run.running.has_value());
  EXPECT_EQ(run.running->device_name, "AirSpy NOS v1.0.0-rc10 (stand-in)");
  EXPECT_EQ(run.running->gains.at(run.running->gain_index), "Linearity 15");
  ASSERT_EQ(run.measurements.size(), 16u);
  // Past the first few the smoothed level has settled.
  for (std::size_t i = 4; i < run.measurements.size(); ++i) {
    EXPECT_NEAR(run.measurements[i].snr_db, EXPECTED_SNR_DB, 0.5) << i;
    EXPECT_NEAR(run.measurements[i].offset_hz, 600.0, 20.0) << i;
    EXPECT_EQ(run.measurements[i].spectrum.size(), 165u) << i;
  }

  // Opened at the highest rate, measured at the 2.5 MS/s the loop picks, tuned a quarter of
  // that above the carrier, stopped and closed.
  const std::string calls = sim.airspy.calls();
  std::vector<std::string> rates;
  std::size_t at = 0;
  const std::string prefix = "airspy_set_samplerate(";
  while ((at = calls.find(prefix, at)) != std::string::npos) {
    at += prefix.size();
    rates.push_back(calls.substr(at, calls.find(')', at) - at));
  }
  EXPECT_EQ(rates, (std::vector<std::string>{"10000000", "2500000"})) << calls;
  EXPECT_NE(calls.find("airspy_set_freq(1537725000)\nairspy_start_rx()\n"), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("airspy_open_sn(0000000000001A2B)\n"), std::string::npos) << calls;
  EXPECT_TRUE(calls.ends_with("airspy_stop_rx()\nairspy_close()\n")) << calls;
}

}  // namespace
}  // namespace tarnvik
