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

// A tuner that reports no gains, as a count of zero or as the driver's error return,
// has an empty gain list and still measures.
TEST(RtlSdrLoop, AStickThatReportsNoGainsMeasures) {
  for (const char* count : {"0", "-1", "-5"}) {
    test::SimDrivers sim;
    sim.rtlsdr.configure(std::string("signal=carrier;carrier_hz=1537100600;gain_count=") + count);
    auto device = open_rtlsdr(sim.rtlsdr_loader(), 0);
    ASSERT_TRUE(device.has_value()) << count << ": " << device.error();
    test::MeasuringRun run(3);
    const auto result = run_opened_device(std::move(*device), run.shared, *run.receiver, run.notify,
                                          1537.1e6, std::nullopt, false);
    EXPECT_FALSE(result.has_value()) << count << ": " << *result;
    ASSERT_TRUE(run.running.has_value()) << count;
    EXPECT_TRUE(run.running->gains.empty()) << count;
    EXPECT_EQ(run.measurements.size(), 3u) << count;
  }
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
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("receiver given up"),
              std::string::npos);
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
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("receiver given up"), std::string::npos);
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
class StickRuns : public test::ReceiverRuns {
 public:
  explicit StickRuns(std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT)
      : ReceiverRuns(DeviceKind::RtlSdr, [open_limit](const test::SimDrivers& drivers) {
          return [loader = drivers.rtlsdr_loader(), open_limit](DeviceKind, const std::string& id) {
            return open_rtlsdr_by_id(loader, id, open_limit);
          };
        }) {}
  bool logged(const std::string& call) { return logged_in(sim.rtlsdr, call); }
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
            "RTL-SDR #1: rtlsdr_open did not answer and is still inside the driver \u2013 "
            "unplug it and plug it in again");
  ::testing::internal::GetCapturedStderr();
  auto other = runs.start("B/0");
  EXPECT_TRUE(runs.measures());
  runs.press_stop(other);
  runs.sim.rtlsdr.configure("");  // the hung open returns, and closes what it opened
  EXPECT_TRUE(StickRuns::wait_until([] { return !still_in_driver("RTL-SDR A/0"); }));
}

// Two sticks; the first measures, the user picks another channel and the retune never
// returns. The run ends with a text that says the stick stopped answering, never staying
// "Measuring" with nothing measured; the other stick opens and measures at once; the stuck
// stick's Start says it is still inside the driver; once the retune has come back, its
// handle is closed and it opens and measures again.
TEST(RtlSdrLoop, ARetuneThatNeverReturnsEndsItsRunAndHoldsNoOtherStick) {
  StickRuns runs;
  const std::string sticks = CARRIER + ";count=2;serials=A,B;exclusive=1";
  runs.sim.rtlsdr.configure(sticks);
  tarnvik::test::capture_stderr();
  auto first = runs.start("A/0");
  ASSERT_TRUE(runs.measures());
  runs.sim.rtlsdr.configure(sticks + ";hangs=rtlsdr_set_center_freq;hang_receiver=0");
  first->send(MeterCommand{MeterCommand::Retune{1541.45e6, 1}});
  ASSERT_TRUE(runs.logged("rtlsdr_set_center_freq hangs"));
  const MeterStatus after = runs.ended();
  ASSERT_NE(after.failed(), nullptr) << "still Opening or Measuring";
  EXPECT_EQ(after.failed()->text,
            "RTL-SDR #1: stopped answering (rtlsdr_set_center_freq did not return within 5 s) "
            "\u2013 unplug it and plug it in again");
  runs.press_stop(first);

  auto other = runs.start("B/0");
  EXPECT_TRUE(runs.measures()) << "the healthy stick waits behind the stuck one";
  runs.press_stop(other);

  runs.start("A/0");
  const MeterStatus again = runs.ended();
  ASSERT_NE(again.failed(), nullptr);
  EXPECT_EQ(again.failed()->text,
            "RTL-SDR #1: rtlsdr_set_center_freq did not answer and is still inside the driver "
            "\u2013 unplug it and plug it in again");

  runs.sim.rtlsdr.configure(sticks);  // the retune comes back; the stick's handle is closed
  EXPECT_TRUE(StickRuns::wait_until([] { return !still_in_driver("RTL-SDR A/0"); }));
  auto back = runs.start("A/0");
  EXPECT_TRUE(runs.measures());
  runs.press_stop(back);
  ::testing::internal::GetCapturedStderr();
}

// Every call a run makes into librtlsdr is bounded, whichever one never returns: the run
// that meets it ends (or, for the calls of its end, has ended) with a text that names the
// stuck stick truly, never as held by another program; a healthy stick of the family
// opens and measures meanwhile; and once the hung call has come back, the stuck stick
// opens and measures again.
struct HungCall {
  const char* name;
  bool one_stick;  // hangs on the first stick only; otherwise on every call of the family
  friend void PrintTo(const HungCall& call, std::ostream* out) { *out << call.name; }
};

class RtlSdrHungCall : public ::testing::TestWithParam<HungCall> {};

TEST_P(RtlSdrHungCall, EndsTheRunAndHoldsNothingElse) {
  const HungCall hung = GetParam();
  StickRuns runs;
  const std::string sticks = CARRIER + ";count=2;serials=A,B;exclusive=1";
  runs.sim.rtlsdr.configure(sticks + ";hangs=" + hung.name + ";hang_receiver=0");
  tarnvik::test::capture_stderr();
  auto first = runs.start("A/0");
  // Either the run meets the call while it opens, sets up or measures and ends with a
  // text, or it measures and meets it as it stops.
  StickRuns::wait_until([&] {
    const MeterStatus status = meter_status(*runs.shared);
    return status.is_failed() || runs.shared->take_latest().has_value();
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

  if (hung.one_stick) {
    auto other = runs.start("B/0");
    EXPECT_TRUE(runs.measures()) << hung.name << ": the healthy stick waits behind the stuck one";
    runs.press_stop(other);
  }

  if (runs.sim.rtlsdr.calls().find(std::string(hung.name) + " hangs") != std::string::npos) {
    runs.start("A/0");
    const MeterStatus again = runs.ended();
    ASSERT_NE(again.failed(), nullptr) << hung.name;
    EXPECT_EQ(again.failed()->text.find("another program"), std::string::npos)
        << hung.name << ": " << again.failed()->text;
    if (hung.one_stick) {
      EXPECT_NE(again.failed()->text.find("is still inside the driver"), std::string::npos)
          << hung.name << ": " << again.failed()->text;
    }
  }

  runs.sim.rtlsdr.configure(sticks);  // the call comes back
  EXPECT_TRUE(StickRuns::wait_until([] { return !still_in_driver("RTL-SDR A/0"); }));
  auto back = runs.start("A/0");
  EXPECT_TRUE(runs.measures()) << hung.name << ": the stick does not open again";
  runs.press_stop(back);
  ::testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, RtlSdrHungCall,
    ::testing::Values(
        HungCall{"rtlsdr_get_device_count", false}, HungCall{"rtlsdr_get_device_name", false},
        HungCall{"rtlsdr_get_device_usb_strings", false}, HungCall{"rtlsdr_get_tuner_gains", true},
        HungCall{"rtlsdr_set_sample_rate", true}, HungCall{"rtlsdr_set_tuner_gain_mode", true},
        HungCall{"rtlsdr_set_agc_mode", true}, HungCall{"rtlsdr_set_tuner_gain", true},
        HungCall{"rtlsdr_set_bias_tee", true}, HungCall{"rtlsdr_set_center_freq", true},
        HungCall{"rtlsdr_reset_buffer", true}, HungCall{"rtlsdr_read_sync", true},
        HungCall{"rtlsdr_close", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnvik
