// The whole measuring loop on a simulated RTL-SDR stick: a carrier 600 Hz above the
// channel frequency, streamed as 8-bit I/Q at the stick's real pace.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devices/device_gone.hpp"
#include "devices/rtlsdr/rtlsdr_device.hpp"
#include "devices/sim_drivers.hpp"
#include "engine/device_loop.hpp"
#include "engine/scripted_device.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

TEST(RtlSdrLoop, MeasuresTheSticksCarrier) {
  test::SimDrivers sim;
  sim.rtlsdr.configure("signal=carrier;carrier_hz=1537100600;amplitude=0.1;noise=0.05");
  auto device = open_rtlsdr(sim.rtlsdr_loader(), 0);
  ASSERT_TRUE(device.has_value()) << device.error();

  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  std::optional<MeterStatus::Running> running;
  std::vector<Measurement> measurements;
  const Notify notify = [&] {
    if (!running) {  // the first call follows the Running status
      ASSERT_TRUE(meter_status(shared).running());
      running = *meter_status(shared).running();
      return;
    }
    measurements.push_back(*shared.take_latest());
    if (measurements.size() == 40) sender.send(MeterCommand{MeterCommand::Stop{}});
  };
  const auto result = run_opened_device(std::move(*device), shared, receiver, notify, 1537.1e6,
                                        std::nullopt, false);
  EXPECT_FALSE(result.has_value()) << *result;
  EXPECT_FALSE(device_gone().load());
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->device_name, "Generic RTL2832U OEM");
  EXPECT_EQ(running->gains.size(), 29u);
  EXPECT_EQ(running->gains.at(running->gain_index), "40.2 dB");  // nearest to 40 dB
  ASSERT_EQ(measurements.size(), 40u);

  const Measurement& m = measurements.back();
  fmt::print("SNR {:5.2f} dB  offset {:+6.0f} Hz  ({} spectrum points)\n", m.snr_db, m.offset_hz,
             m.spectrum.size());
  EXPECT_NEAR(m.offset_hz, 600.0f, 25.0f);
  // Amplitude 0.1 in noise of 0.05 per component, counted by measurements, not by time:
  // level = A^2 * N / ((2I+1) * s2) + 1 = 0.01 * 4096 / (11 * 0.005) + 1 = 746 (28.7 dB).
  EXPECT_NEAR(m.snr_db, 28.7f, 1.0f);
  EXPECT_TRUE(sim.rtlsdr.calls().find("rtlsdr_set_center_freq(1537356000)") != std::string::npos)
      << "tuned a quarter of 1.024 MS/s above the channel";
  EXPECT_TRUE(sim.rtlsdr.calls().find("rtlsdr_close()") != std::string::npos);
}

// The usual recovery: a stick hangs, the user presses Stop (the stick is given up),
// replugs it and starts again. Neither the give-up nor the old stick leaving the USB
// later may end the new run, which must ride out a pause in its stream like any other.
TEST(RtlSdrLoop, AGivenUpStickDoesNotEndTheNextRun) {
  test::SimDrivers sim;
  sim.rtlsdr.configure("names=Stuck Stick;hang_after=4");
  auto stuck = open_rtlsdr(sim.rtlsdr_loader(), 0);
  ASSERT_TRUE(stuck.has_value()) << stuck.error();
  {
    MeterShared shared;
    auto [sender, receiver] = make_channel<MeterCommand>();
    int calls = 0;
    const Notify stop_once_hung = [&] {
      if (++calls != 2) return;
      while (sim.rtlsdr.calls().find("rtlsdr_read_sync() hangs") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      sender.send(MeterCommand{MeterCommand::Stop{}});
    };
    tarnvik::test::capture_stderr();
    const auto result = run_opened_device(std::move(*stuck), shared, receiver, stop_once_hung,
                                          1537.1e6, std::nullopt, false);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("stick given up"), std::string::npos);
    EXPECT_FALSE(result.has_value()) << *result;
    ASSERT_TRUE(device_gone().load()) << "the give-up raises the flag after the run's last look";
  }

  auto log = std::make_shared<tarnvik::testing::DeviceLog>();
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  std::size_t blocks = 0, blocks_after_pause = 0;
  const Notify notify = [&] {
    if (!meter_status(shared).running() || !shared.take_latest()) return;
    ++blocks;
    if (blocks == 2) {
      // The old stick leaves the USB: its hung read ends with -4 during this run.
      sim.rtlsdr.configure("gone_after=0;log_gone=1");
      while (sim.rtlsdr.calls().find("rtlsdr_read_sync() -4") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      log->pause = 1;
    }
    if (log->resumed && ++blocks_after_pause == 3) sender.send(MeterCommand{MeterCommand::Stop{}});
  };
  const auto result = run_opened_device(
      std::make_unique<tarnvik::testing::ScriptedDevice>(tarnvik::testing::DeviceScript{}, log),
      shared, receiver, notify, 1537.1e6, std::nullopt, false);
  EXPECT_FALSE(result.has_value()) << *result;
  EXPECT_GE(log->alive_checks.load(), 1) << "the pause brought an empty wait";
  device_gone().store(false);
}

}  // namespace
}  // namespace tarnvik
