// The whole measuring loop on a simulated RTL-SDR stick: a carrier 600 Hz above the
// channel frequency, streamed as 8-bit I/Q at the stick's real pace.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "devices/device_gone.hpp"
#include "devices/open_device.hpp"
#include "devices/rtlsdr/rtlsdr_device.hpp"
#include "devices/sim_drivers.hpp"
#include "engine/device_loop.hpp"
#include "engine/measuring_run.hpp"
#include "engine/meter_thread.hpp"
#include "engine/scripted_device.hpp"
#include "support/capture_stderr.hpp"
#include "support/patience.hpp"

namespace tarnvik {
namespace {

TEST(RtlSdrLoop, MeasuresTheSticksCarrier) {
  test::SimDrivers sim;
  sim.rtlsdr.configure("signal=carrier;carrier_hz=1537100600;amplitude=0.1;noise=0.05");
  auto device = open_rtlsdr(sim.rtlsdr_loader(), 0);
  ASSERT_TRUE(device.has_value()) << device.error();

  test::MeasuringRun run(40);
  const auto result = run_opened_device(std::move(*device), run.shared, *run.receiver, run.notify,
                                        1537.1e6, std::nullopt, false);
  EXPECT_FALSE(result.has_value()) << *result;
  EXPECT_FALSE(device_gone().load());
  ASSERT_TRUE(run.running.has_value());
  EXPECT_EQ(run.running->device_name, "Generic RTL2832U OEM");
  EXPECT_EQ(run.running->gains.size(), 29u);
  EXPECT_EQ(run.running->gains.at(run.running->gain_index), "40.2 dB");  // nearest to 40 dB
  ASSERT_EQ(run.measurements.size(), 40u);

  const Measurement& m = run.measurements.back();
  fmt::print("SNR {:5.2f} dB  offset {:+6.0f} Hz  ({} spectrum points)\n", m.snr_db, m.offset_hz,
             m.spectrum.size());
  EXPECT_NEAR(m.offset_hz, 600.0f, 25.0f);
  // Amplitude 0.1 in noise of 0.05 per component, counted by run.measurements, not by time:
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
  sim.rtlsdr.configure("names=Stuck Stick");
  auto stuck = open_rtlsdr(sim.rtlsdr_loader(), 0);
  ASSERT_TRUE(stuck.has_value()) << stuck.error();
  {
    MeterShared shared;
    auto [sender, receiver] = make_channel<MeterCommand>();
    int calls = 0;
    // The stick hangs once the run has measured (a fixed number of reads could all fall into
    // the settling time the run skips, as on a busy machine); then the user presses Stop.
    const Notify stop_once_hung = [&] {
      if (++calls != 2) return;
      sim.rtlsdr.configure("names=Stuck Stick;hang_after=0");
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

// The reader of a stick runs on a thread of its own: a stick that leaves the USB raises the
// flag of the run that started it, which ends that run, and no other run's flag.
TEST(RtlSdrLoop, AStickGoneFromTheUsbEndsTheRunThatStartedIt) {
  test::SimDrivers sim;
  sim.rtlsdr.configure("gone_after=8");
  auto stick = open_rtlsdr(sim.rtlsdr_loader(), 0);
  ASSERT_TRUE(stick.has_value()) << stick.error();
  device_gone().store(false);
  MeterShared shared;
  const std::uint64_t run = begin_run(shared);
  auto [sender, receiver] = make_channel<MeterCommand>();
  std::optional<std::string> result;
  tarnvik::test::capture_stderr();
  std::thread meter([&] {
    bind_thread_to_run(run);
    result =
        run_opened_device(std::move(*stick), shared, receiver, {}, 1537.1e6, std::nullopt, false);
  });
  meter.join();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "Connection to the receiver lost.");
  EXPECT_FALSE(device_gone().load()) << "raised the flag of threads bound to no run";
}

// Stop on a hung stick and Start on another receiver at once: the left run's stop gives its
// stick up while the new run measures. The give-up is the left run's own news; the new run
// rides out a pause in its stream like any other.
TEST(RtlSdrLoop, AStickGivenUpByALeftRunDoesNotEndTheCurrentOne) {
  using namespace std::chrono_literals;
  const auto wait_until = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + 2min;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return done();
  };
  test::SimDrivers sim;
  sim.rtlsdr.configure("names=Stuck Stick;hang_after=4");
  auto stuck = open_rtlsdr(sim.rtlsdr_loader(), 0);
  ASSERT_TRUE(stuck.has_value()) << stuck.error();

  MeterShared shared;
  const std::uint64_t left_run = begin_run(shared);
  auto [stop_left, left_commands] = make_channel<MeterCommand>();
  // The left run is held after its first block, so that only Stop ends it.
  std::promise<void> hold;
  auto held = hold.get_future().share();
  int left_notified = 0;
  std::optional<std::string> left_result;
  tarnvik::test::capture_stderr();
  std::thread left([&, commands = std::move(left_commands)]() mutable {
    bind_thread_to_run(left_run);
    left_result = run_opened_device(
        std::move(*stuck), shared, commands,
        [&] {
          if (++left_notified == 2) held.wait();
        },
        1537.1e6, std::nullopt, false);
  });
  const bool hung = wait_until(
      [&] { return sim.rtlsdr.calls().find("rtlsdr_read_sync() hangs") != std::string::npos; });

  leave_run(shared);
  const std::uint64_t current_run = begin_run(shared);
  auto log = std::make_shared<tarnvik::testing::DeviceLog>();
  auto [stop_current, current_commands] = make_channel<MeterCommand>();
  std::atomic<int> blocks{0};
  std::optional<std::string> current_result;
  std::thread current([&, commands = std::move(current_commands)]() mutable {
    bind_thread_to_run(current_run);
    current_result = run_opened_device(
        std::make_unique<tarnvik::testing::ScriptedDevice>(tarnvik::testing::DeviceScript{}, log),
        shared, commands,
        [&] {
          if (shared.take_latest()) ++blocks;
        },
        1537.1e6, std::nullopt, false);
  });
  EXPECT_TRUE(hung);
  EXPECT_TRUE(wait_until([&] { return blocks >= 2; }));

  stop_left.send(MeterCommand{MeterCommand::Stop{}});
  hold.set_value();
  left.join();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("stick given up"), std::string::npos);
  EXPECT_FALSE(left_result.has_value()) << *left_result;

  // An empty wait of the current run, after the give-up: it looks at its flag.
  log->pause = 1;
  EXPECT_TRUE(wait_until([&] { return log->resumed.load(); }));
  const int resumed_at = blocks;
  EXPECT_TRUE(wait_until([&] { return blocks >= resumed_at + 3; }));
  stop_current.send(MeterCommand{MeterCommand::Stop{}});
  current.join();
  EXPECT_FALSE(current_result.has_value()) << *current_result;
  EXPECT_TRUE(meter_status(shared).is_running());
}

// Runs started as the window starts them, on the stand-in's sticks through the real
// opening, with a chosen open limit.
class StickRuns {
 public:
  explicit StickRuns(std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT)
      : open_limit_(open_limit) {}

  std::optional<CommandSender> start(const std::string& id) {
    MeterStart s{DeviceKind::RtlSdr, id, std::nullopt, 1537.1e6, false};
    s.open = [loader = sim.rtlsdr_loader(), limit = open_limit_](DeviceKind,
                                                                 const std::string& id) {
      return open_rtlsdr_by_id(loader, id, limit);
    };
    return spawn_meter(shared, std::move(s), [] {});
  }
  void press_stop(std::optional<CommandSender>& sender) {
    stop_meter(sender);
    leave_run(*shared);
  }
  // Whether the current run measures; the limit only turns a hang into a failure.
  bool measures() {
    bool measured = false;
    wait_until([&] { return measured = measured || shared->take_latest().has_value(); });
    return measured;
  }
  template <typename Done>
  static bool wait_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + test::PATIENCE;
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  bool logged(const std::string& call) {
    return wait_until([&] { return sim.rtlsdr.calls().find(call) != std::string::npos; });
  }

  test::SimDrivers sim;
  std::shared_ptr<MeterShared> shared = std::make_shared<MeterShared>();

 private:
  std::chrono::milliseconds open_limit_;
};

const std::string CARRIER = "signal=carrier;carrier_hz=1537100600;amplitude=0.1;noise=0.05";

// Start, Stop, Start while the first open is still inside the driver, held there for
// seconds as a slow hub holds it. The second run waits for it, showing Opening; the left
// run closes the stick as soon as its open returns, without setting it up; only then does
// the second run open the stick (which the stand-in refuses while it is held) and measure.
TEST(RtlSdrLoop, StartStopStartWhileTheFirstOpenIsInsideTheDriver) {
  using namespace std::chrono_literals;
  StickRuns runs;
  runs.sim.rtlsdr.configure(CARRIER + ";exclusive=1;open_hangs=1");
  auto first = runs.start("00000001/0");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(runs.logged("rtlsdr_open(0) hangs"));
  runs.press_stop(first);
  EXPECT_TRUE(meter_status(*runs.shared).is_idle());
  auto second = runs.start("00000001/0");
  ASSERT_TRUE(second.has_value());
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(meter_status(*runs.shared).is_opening());

  runs.sim.rtlsdr.configure(CARRIER + ";exclusive=1");  // the open returns; the log restarts
  EXPECT_TRUE(runs.measures());
  EXPECT_TRUE(meter_status(*runs.shared).is_running());
  const std::string calls = runs.sim.rtlsdr.calls();
  EXPECT_EQ(calls.find("busy"), std::string::npos) << "opened beside the first run\n" << calls;
  const auto closed = calls.find("rtlsdr_close()");
  EXPECT_LT(closed, calls.find("rtlsdr_open(0)\n")) << calls;
  EXPECT_LT(closed, calls.find("rtlsdr_get_tuner_gains()")) << "the left run set the stick up\n"
                                                            << calls;
  runs.press_stop(second);
}

// An open that never returns is given up after its limit, the run fails with a text that
// says so, a later Start of that stick says it is still inside the driver, and another
// stick measures.
TEST(RtlSdrLoop, AStickWhoseOpenDoesNotReturnIsGivenUpAndAnotherMeasures) {
  using namespace std::chrono_literals;
  StickRuns runs(1s);
  runs.sim.rtlsdr.configure(CARRIER + ";count=2;serials=A,B;open_hangs=1,0");
  tarnvik::test::capture_stderr();
  const auto failed_with = [&](const std::string& id) {
    auto run = runs.start(id);
    EXPECT_TRUE(run.has_value());
    EXPECT_TRUE(
        StickRuns::wait_until([&] { return meter_status(*runs.shared).failed() != nullptr; }));
    const MeterStatus status = meter_status(*runs.shared);
    return status.failed() != nullptr ? status.failed()->text : std::string();
  };
  EXPECT_EQ(failed_with("A/0"),
            "RTL-SDR #1: did not answer within 1 s while opening \u2013 unplug it and plug it in "
            "again");
  EXPECT_EQ(failed_with("A/0"),
            "RTL-SDR #1: an earlier open that did not answer is still inside the driver \u2013 "
            "unplug it and plug it in again");
  ::testing::internal::GetCapturedStderr();
  auto other = runs.start("B/0");
  EXPECT_TRUE(runs.measures());
  runs.press_stop(other);
  runs.sim.rtlsdr.configure("");  // the hung open returns, and closes what it opened
  EXPECT_TRUE(StickRuns::wait_until([] { return !still_in_driver("RTL-SDR A/0"); }));
}

}  // namespace
}  // namespace tarnvik
