// The whole measuring loop on an SDRplay RSP of the stand-in API. The carrier test lets the
// program find the API by its bare library name as it would find the vendor's; the loader
// reads LD_LIBRARY_PATH only when a process starts, so that loop runs in a fresh copy of
// this test program, with the service probe as a real child of it. The other tests open
// the RSP through a copy of the stand-in looked up by its path.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "devices/device_gone.hpp"
#include "devices/sdrplay/sdrplay_bounded_call.hpp"
#include "devices/sdrplay/sdrplay_device.hpp"
#include "devices/sdrplay/sdrplay_probe.hpp"
#include "devices/sim_drivers.hpp"
#include "engine/device_loop.hpp"
#include "engine/measuring_run.hpp"
#include "platform/program_path.hpp"
#include "sim/stand_ins.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

constexpr const char* CHILD_MARK = "TARNVIK_SDRPLAY_LOOP_CHILD";

// An RSP2 with a carrier 600 Hz above 1537.1 MHz: tone and noise of 300 ADC counts each
// (rms per component for the noise).
constexpr const char* STAND_IN = "serials=RSP-7;hw=2;tone_rf=1537100600;tone_amp=300;noise=300";

TEST(SdrplayLoop, MeasuresTheStandInsCarrier) {
  test::TempDir dir;
  test::install_stand_in("sim_sdrplay_api", dir.path() / "libsdrplay_api.so.3");
  const auto self = platform::program_path();
  ASSERT_TRUE(self.has_value());
  const std::string command = fmt::format(
      "env -u VELMORA_NO_SDRPLAY_PROBE LD_LIBRARY_PATH='{}' TARNVIK_SIM_SDRPLAY='{}' "
      "{}=1 '{}' --gtest_filter=SdrplayLoopChild.* 2>&1",
      dir.path().string(), STAND_IN, CHILD_MARK, self->string());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// A retune whose sdrplay_api_Update never returns gives the RSP up, and the run ends with
// a text that says so instead of hanging or measuring on with it.
TEST(SdrplayLoop, HungRetuneEndsTheRunAsStoppedAnswering) {
  test::SimDrivers sim;
  auto api = sim.sdrplay_api();
  ASSERT_TRUE(api.has_value()) << api.error();
  auto device = open_sdrplay_device(*api, "");
  ASSERT_TRUE(device.has_value()) << device.error();

  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  int blocks = 0;
  const Notify notify = [&] {
    if (!shared.take_latest() || ++blocks != 2) return;
    sim.sdrplay.configure("hang=Update");
    sender.send(MeterCommand{MeterCommand::Retune{1541.45e6}});
  };
  tarnvik::test::capture_stderr();
  const auto result = run_opened_device(std::move(*device), shared, receiver, notify, 1537.1e6,
                                        std::nullopt, false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("sdrplay_api_Update did not return"),
            std::string::npos);
  EXPECT_EQ(result,
            "SDRplay RSP1 \u00b7 SN SIM0001: stopped answering (sdrplay_api_Update did not return "
            "within 1.5 s) \u2013 restart the SDRplay service or unplug and replug the RSP");
  EXPECT_FALSE(device_gone().load()) << "the run took the flag";

  sim.sdrplay.configure("");  // the hung call returns
  while (sdrplay_api_busy()) std::this_thread::yield();
}

TEST(SdrplayLoopChild, Run) {
  if (std::getenv(CHILD_MARK) == nullptr) GTEST_SKIP() << "runs only as the child of SdrplayLoop";

  // The real program as the probe child; a pass is trusted for the rest of the run. (A limit
  // of minutes: a busy machine may take longer than ten seconds to start the child.)
  ASSERT_TRUE(check_sdrplay_service({TARNVIK_BINARY, std::chrono::minutes(5)}).has_value());

  test::MeasuringRun run(40);
  const auto result = run_device_loop(run.shared, *run.receiver, run.notify, DeviceKind::SdrPlay,
                                      "RSP-7", 1537.1e6, std::nullopt, false);
  EXPECT_FALSE(result.has_value()) << *result;
  ASSERT_TRUE(run.running.has_value());
  EXPECT_EQ(run.running->device_name, "SDRplay RSP2 · SN RSP-7");
  EXPECT_EQ(run.running->gains.size(), 9u);
  EXPECT_EQ(run.running->gain_index, 2);
  ASSERT_EQ(run.measurements.size(), 40u);

  // At 2,000,000 S/s the engine has 8,192 bins of 244 Hz, a box of 11 of them and 205
  // display points. Tone amplitude A and complex noise power s2 = 2 sigma^2 give the level
  // A^2 N / (11 s2) + 1 = 8192 / 22 + 1.
  const Measurement& m = run.measurements.back();
  fmt::print("SNR {:5.2f} dB  offset {:+6.0f} Hz  ({} spectrum points)\n", m.snr_db, m.offset_hz,
             m.spectrum.size());
  EXPECT_EQ(m.spectrum.size(), 205u);
  EXPECT_NEAR(m.offset_hz, 600.0f, 25.0f);
  EXPECT_NEAR(m.snr_db, 10.0 * std::log10(8192.0 / 22.0 + 1.0), 1.0);
}

}  // namespace
}  // namespace tarnvik
