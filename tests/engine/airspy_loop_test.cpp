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
#include "support/capture_stderr.hpp"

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

// Every call a run makes into libairspy is bounded, whichever one never returns: the run
// that meets it ends (or, for the calls of its end, has ended) with a text that names the
// stuck receiver truly, never as held by another program; another Airspy opens and
// measures meanwhile when the call hangs on the first one only; and once the hung call has
// come back, the first Airspy opens and measures again.
struct HungCall {
  const char* name;
  bool one_receiver;  // hangs on the first Airspy only; otherwise on every call
  friend void PrintTo(const HungCall& call, std::ostream* out) { *out << call.name; }
};

class AirspyHungCall : public ::testing::TestWithParam<HungCall> {};

TEST_P(AirspyHungCall, EndsTheRunAndHoldsNothingElse) {
  const HungCall hung = GetParam();
  test::ReceiverRuns runs(DeviceKind::Airspy, [](const test::SimDrivers& drivers) {
    return [loader = drivers.airspy_loader()](DeviceKind, const std::string& id) {
      return open_airspy(id, loader);
    };
  });
  const std::string airspys = fmt::format(
      "serials=1A2B,3C4D;exclusive=1;tone_hz=1537100600;tone_level={};noise={}", TONE, NOISE);
  runs.sim.airspy.configure(airspys + ";hangs=" + hung.name + ";hang_receiver=0x1A2B");
  tarnvik::test::capture_stderr();
  auto first = runs.start("1A2B");
  test::ReceiverRuns::wait_until([&] {
    return meter_status(*runs.shared).is_failed() || runs.shared->take_latest().has_value();
  });
  const MeterStatus status = meter_status(*runs.shared);
  EXPECT_TRUE(status.is_failed() || status.is_running())
      << hung.name << ": left in Opening or Running without measuring";
  if (const auto* failed = status.failed()) {
    EXPECT_TRUE(failed->text.find("did not answer") != std::string::npos ||
                failed->text.find("stopped answering") != std::string::npos ||
                failed->text == "Connection to the receiver lost.")
        << hung.name << ": " << failed->text;
  }
  runs.press_stop(first);

  if (hung.one_receiver) {
    auto other = runs.start("3C4D");
    EXPECT_TRUE(runs.measures()) << hung.name << ": the healthy Airspy waits behind the stuck one";
    runs.press_stop(other);
  }

  if (runs.sim.airspy.calls().find(std::string(hung.name) + " hangs") != std::string::npos) {
    runs.start("1A2B");
    const MeterStatus again = runs.ended();
    ASSERT_NE(again.failed(), nullptr) << hung.name;
    EXPECT_EQ(again.failed()->text.find("another program"), std::string::npos)
        << hung.name << ": " << again.failed()->text;
    if (hung.one_receiver) {
      EXPECT_NE(again.failed()->text.find("is still inside the driver"), std::string::npos)
          << hung.name << ": " << again.failed()->text;
    }
  }

  runs.sim.airspy.configure(airspys);  // the call comes back
  EXPECT_TRUE(
      test::ReceiverRuns::wait_until([] { return !still_in_driver("Airspy 0000000000001A2B"); }));
  auto back = runs.start("1A2B");
  EXPECT_TRUE(runs.measures()) << hung.name << ": the Airspy does not open again";
  runs.press_stop(back);
  ::testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, AirspyHungCall,
    ::testing::Values(
        HungCall{"airspy_list_devices", false}, HungCall{"airspy_set_sample_type", true},
        HungCall{"airspy_get_samplerates", true}, HungCall{"airspy_version_string_read", true},
        HungCall{"airspy_set_samplerate", true}, HungCall{"airspy_set_linearity_gain", true},
        HungCall{"airspy_set_rf_bias", true}, HungCall{"airspy_set_freq", true},
        HungCall{"airspy_start_rx", true}, HungCall{"airspy_is_streaming", true},
        HungCall{"airspy_stop_rx", true}, HungCall{"airspy_close", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnvik
