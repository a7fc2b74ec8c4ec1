// The whole measuring loop on a simulated RTL-SDR stick: a carrier 600 Hz above the
// channel frequency, streamed as 8-bit I/Q at the stick's real pace.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "devices/device_gone.hpp"
#include "devices/rtlsdr/rtlsdr_device.hpp"
#include "devices/sim_drivers.hpp"
#include "engine/device_loop.hpp"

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
  EXPECT_FALSE(device_gone.load());
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->device_name, "Generic RTL2832U OEM");
  EXPECT_EQ(running->gains.size(), 29u);
  EXPECT_EQ(running->gains.at(running->gain_index), "40.2 dB");  // nearest to 40 dB
  ASSERT_EQ(measurements.size(), 40u);

  const Measurement& m = measurements.back();
  fmt::print("SNR {:5.2f} dB  offset {:+6.0f} Hz  ({} spectrum points)\n", m.snr_db, m.offset_hz,
             m.spectrum.size());
  EXPECT_NEAR(m.offset_hz, 600.0f, 25.0f);
  EXPECT_GT(m.snr_db, 10.0f);
  EXPECT_TRUE(sim.rtlsdr.calls().find("rtlsdr_set_center_freq(1537356000)") != std::string::npos)
      << "tuned a quarter of 1.024 MS/s above the channel";
  EXPECT_TRUE(sim.rtlsdr.calls().find("rtlsdr_close()") != std::string::npos);
}

}  // namespace
}  // namespace tarnvik
