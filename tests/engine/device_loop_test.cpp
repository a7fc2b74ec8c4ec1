#include "engine/device_loop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/language.hpp"
#include "devices/device_gone.hpp"
#include "engine/scripted_device.hpp"

namespace tarnvik {
namespace {

using testing::DeviceLog;
using testing::DeviceScript;
using testing::ScriptedDevice;

std::vector<std::string> rtl_gains() {
  std::vector<std::string> g;
  for (int tenth : {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                    280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496}) {
    g.push_back(fmt::format("{:.1f} dB", tenth / 10.0));
  }
  return g;
}

TEST(DeviceLoop, DefaultGainPerFamily) {
  const auto rtl = rtl_gains();
  EXPECT_EQ(rtl[default_gain_index(DeviceKind::RtlSdr, rtl)], "40.2 dB");
  const std::vector<std::string> words = {"Low 1", "Low 2", "Mid", "High", "Max", "Top", "Peak"};
  EXPECT_EQ(default_gain_index(DeviceKind::RtlSdr, words), 5);  // (3 * 7) / 4
  EXPECT_EQ(default_gain_index(DeviceKind::RtlSdr, {}), 0);
  // A tie keeps the first label.
  EXPECT_EQ(default_gain_index(DeviceKind::RtlSdr, {"39 dB", "41 dB"}), 0);
  EXPECT_EQ(default_gain_index(DeviceKind::Airspy, words), 15);
  EXPECT_EQ(default_gain_index(DeviceKind::SdrPlay, {"a", "b"}), 1);
  EXPECT_EQ(default_gain_index(DeviceKind::SdrPlay, {}), 0);
  EXPECT_EQ(default_gain_index(DeviceKind::SdrPlay, words), 2);
}

TEST(DeviceLoop, BlockLength) {
  EXPECT_EQ(device_block_len(1'024'000, 4096), 32768u);
  EXPECT_EQ(device_block_len(2'000'000, 8192), 57344u);
  EXPECT_EQ(device_block_len(2'400'000, 8192), 73728u);
  EXPECT_EQ(device_block_len(200'000, 65536), 131072u);  // never fewer than two FFTs
}

struct Run {
  std::optional<std::string> result;
  std::vector<Measurement> measurements;
};

// Runs the loop on a scripted receiver; `steer` is called after every measurement
// with its number and may send commands.
Run run_loop(std::unique_ptr<ScriptedDevice> owner, std::optional<std::int32_t> saved_gain,
             std::function<void(std::size_t, CommandSender&)> steer, bool bias = false) {
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  Run run;
  bool running_seen = false;
  const Notify notify = [&] {
    if (!running_seen) {  // the first call follows the Running status
      running_seen = true;
      EXPECT_TRUE(meter_status(shared).running());
      return;
    }
    run.measurements.push_back(*shared.take_latest());
    steer(run.measurements.size(), sender);
  };
  run.result =
      run_opened_device(std::move(owner), shared, receiver, notify, 1537.1e6, saved_gain, bias);
  return run;
}

TEST(DeviceLoop, MeasuresTheScriptedCarrierAndStops) {
  DeviceScript s;
  s.gains = rtl_gains();
  s.tone_offset_hz = 600.0;
  auto dev = std::make_shared<DeviceLog>();
  auto owner = std::make_unique<ScriptedDevice>(s, dev);
  auto run = run_loop(
      std::move(owner), std::nullopt,
      [](std::size_t n, CommandSender& c) {
        if (n == 10) c.send(MeterCommand{MeterCommand::Stop{}});
      },
      true);
  EXPECT_FALSE(run.result.has_value());
  ASSERT_EQ(run.measurements.size(), 10u);
  EXPECT_NEAR(run.measurements.back().offset_hz, 600.0f, 30.0f);
  EXPECT_EQ(dev->rate_requests, std::vector<double>{1'024'000.0});
  ASSERT_FALSE(dev->tuned.empty());
  EXPECT_EQ(dev->tuned[0], 1537.1e6 + 256'000.0);
  auto opts = dev->applied_options();
  ASSERT_GE(opts.size(), 2u);
  EXPECT_EQ(opts.front().gain_index, 22);  // 40.2 dB
  EXPECT_EQ(opts.front().lna_state, 22);
  EXPECT_TRUE(opts.front().bias_tee);
  EXPECT_EQ(opts.front().if_gain_reduction, 40);
  EXPECT_FALSE(opts.back().bias_tee);  // switched off before the stop
  EXPECT_EQ(dev->stops.load(), 1);
}

// A run left while its receiver opens closes the receiver as soon as the open returns:
// it sets nothing up and starts nothing, even with a Stop already waiting for it.
TEST(DeviceLoop, ARunLeftWhileItOpensSetsNothingUp) {
  MeterShared shared;
  const std::uint64_t run = begin_run(shared, DeviceKind::RtlSdr);
  bind_thread_to_run(run);
  auto dev = std::make_shared<DeviceLog>();
  auto [sender, receiver] = make_channel<MeterCommand>();
  sender.send(MeterCommand{MeterCommand::Stop{}});
  const DeviceOpener open =
      [&](DeviceKind,
          const std::string&) -> std::expected<std::unique_ptr<SdrDevice>, std::string> {
    leave_run(shared);  // the user presses Stop while the driver opens
    DeviceScript s;
    s.gains = rtl_gains();
    return std::make_unique<ScriptedDevice>(s, dev);
  };
  const auto result = run_device_loop(shared, receiver, {}, DeviceKind::RtlSdr, "stick", 1537.1e6,
                                      std::nullopt, false, 0, open);
  bind_thread_to_run(0);
  EXPECT_FALSE(result.has_value()) << *result;
  EXPECT_TRUE(dev->rate_requests.empty()) << "a left run set its receiver up";
  EXPECT_TRUE(dev->applied_options().empty());
  EXPECT_TRUE(dev->tuned.empty());
  EXPECT_EQ(dev->delivered.load(), 0u) << "a left run streamed";
}

TEST(DeviceLoop, StartFailures) {
  {
    DeviceScript s;
    s.name = "Slow";
    s.rates = {150'000};
    s.kind = DeviceKind::Airspy;  // keeps its rate when none offered reaches 2 MS/s
    s.rate = 150'000;
    auto owner = std::make_unique<ScriptedDevice>(s, std::make_shared<DeviceLog>());
    auto run = run_loop(std::move(owner), 0, [](std::size_t, CommandSender&) {});
    EXPECT_EQ(run.result, "Slow: sample rate 150000 too low");
  }
  {
    // A driver listing a rate no receiver delivers: the one-second ring for it would not
    // fit in memory. The pick passes it over; a receiver left at such a rate is refused.
    DeviceScript s;
    s.name = "Wild";
    s.rates = {0, 4'294'967'295.0, 150'000, 1'999'999};
    s.kind = DeviceKind::Airspy;
    s.rate = 4'294'967'295.0;
    auto dev = std::make_shared<DeviceLog>();
    auto run =
        run_loop(std::make_unique<ScriptedDevice>(s, dev), 0, [](std::size_t, CommandSender&) {});
    EXPECT_EQ(run.result, "Wild: sample rate 4294967295 too high");
    EXPECT_TRUE(dev->rate_requests.empty());
  }
  {
    DeviceScript s;
    s.name = "Deaf";
    s.accept_frequency = false;
    auto owner = std::make_unique<ScriptedDevice>(s, std::make_shared<DeviceLog>());
    auto run = run_loop(std::move(owner), 0, [](std::size_t, CommandSender&) {});
    EXPECT_EQ(run.result, "Deaf: 1537.100 MHz not accepted");
  }
  {
    DeviceScript s;
    s.name = "Deaf";
    s.accept_frequency = false;
    MeterShared shared;
    auto [sender, receiver] = make_channel<MeterCommand>();
    // 1537.0625 MHz is exact in binary: a true half at three decimals, rounded away.
    EXPECT_EQ(run_opened_device(std::make_unique<ScriptedDevice>(s, std::make_shared<DeviceLog>()),
                                shared, receiver, {}, 1537.0625e6, 0, false),
              "Deaf: 1537.063 MHz not accepted");
  }
}

TEST(DeviceLoop, RateChoiceForOtherFamilies) {
  struct Case {
    std::vector<double> rates;
    std::vector<double> requested;
  };
  const Case cases[] = {
      {{10e6, 2.5e6}, {2.5e6}},
      {{std::nan(""), 1e6, 2e6, 6e6}, {2e6}},
      {{1e6, 500e3}, {}},  // none qualifies: the receiver keeps its rate
  };
  for (const auto& c : cases) {
    DeviceScript s;
    s.kind = DeviceKind::Airspy;
    s.rates = c.rates;
    s.rate = 1'000'000;
    auto dev = std::make_shared<DeviceLog>();
    auto owner = std::make_unique<ScriptedDevice>(s, dev);
    auto run = run_loop(std::move(owner), 99, [](std::size_t n, CommandSender& cmd) {
      if (n == 1) cmd.send(MeterCommand{MeterCommand::Stop{}});
    });
    EXPECT_FALSE(run.result.has_value());
    EXPECT_EQ(dev->rate_requests, c.requested);
    EXPECT_EQ(dev->applied_options().front().gain_index, 0);  // 99 clamped to an empty list
  }
}

// Stop and SetGain in one batch: the gain is still applied and published. A negative
// gain clamps to 0, a saved gain beyond the list to its last entry.
TEST(DeviceLoop, StopThenGainInOneBatch) {
  DeviceScript s;
  s.gains = {"0.0 dB", "10.0 dB", "20.0 dB"};
  auto dev = std::make_shared<DeviceLog>();
  auto owner = std::make_unique<ScriptedDevice>(s, dev);
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  int calls = 0;
  const Notify notify = [&] {
    if (++calls == 2) {
      sender.send(MeterCommand{MeterCommand::SetGain{-4}});
      sender.send(MeterCommand{MeterCommand::Stop{}});
      sender.send(MeterCommand{MeterCommand::SetGain{1}});
    }
  };
  auto result = run_opened_device(std::move(owner), shared, receiver, notify, 1537.1e6, 7, false);
  EXPECT_FALSE(result.has_value());
  auto opts = dev->applied_options();
  ASSERT_EQ(opts.size(), 4u);
  EXPECT_EQ(opts[0].gain_index, 2);
  EXPECT_EQ(opts[1].gain_index, 0);
  EXPECT_EQ(opts[2].gain_index, 1);
  EXPECT_EQ(opts[2].lna_state, 1);
  EXPECT_FALSE(opts[3].bias_tee);
  auto status = meter_status(shared);
  ASSERT_TRUE(status.running());
  EXPECT_EQ(status.running()->gain_index, 1);
}

// After start and after a retune, the first block measured lies wholly after the
// settle time, and the level starts again from 0 dB instead of fading from the old
// channel's: the first smoothing step covers 0.4 of the way, the third before the retune
// about 0.78, some 3 dB more.
TEST(DeviceLoop, SettleSkipAfterStartAndRetune) {
  DeviceScript s;
  s.settle = 0.2;
  auto dev = std::make_shared<DeviceLog>();
  auto owner = std::make_unique<ScriptedDevice>(s, dev);
  std::vector<std::uint64_t> delivered_at;
  std::vector<float> levels;
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  int calls = 0;
  const Notify notify = [&] {
    ++calls;
    if (calls == 1) return;  // Running
    delivered_at.push_back(dev->delivered.load());
    levels.push_back(shared.take_latest()->snr_db);
    if (calls == 4) sender.send(MeterCommand{MeterCommand::Retune{1541.45e6}});
    if (calls == 6) sender.send(MeterCommand{MeterCommand::Stop{}});
  };
  run_opened_device(std::move(owner), shared, receiver, notify, 1537.1e6, 0, false);
  ASSERT_EQ(dev->tuned.size(), 2u);
  EXPECT_EQ(dev->tuned[1], 1541.45e6 + 256'000.0);
  const std::uint64_t skip = 0.2 * 1'024'000, block = 32768;
  ASSERT_GE(delivered_at.size(), 4u);
  EXPECT_GE(delivered_at[0], skip + block);
  // Blocks 4 and 5 come after the retune, which happened at or after sample
  // tuned_at_sample[1].
  EXPECT_GE(delivered_at[3], dev->tuned_at_sample[1] + skip + block);
  EXPECT_LT(levels[3], levels[2] - 1.5f) << "the level after the retune: " << levels[3];
}

// A receiver that goes silent is declared lost after eleven empty waits in a row, each of
// at least 0.3 s, in the language of that moment.
TEST(DeviceLoop, SilentReceiverIsLost) {
  DeviceScript s;
  s.silent_after_s = 0.3;
  auto dev = std::make_shared<DeviceLog>();
  auto owner = std::make_unique<ScriptedDevice>(s, dev);
  MeterShared shared;
  auto [sender, receiver] = make_channel<MeterCommand>();
  std::chrono::steady_clock::time_point last_block;
  int checks_before = 0;
  const Notify notify = [&] {
    last_block = std::chrono::steady_clock::now();
    checks_before = dev->alive_checks.load();
    UI_LANGUAGE = 2;  // the language changes while the run goes on
  };
  auto result = run_opened_device(std::move(owner), shared, receiver, notify, 1537.1e6, 0, false);
  const auto waited = std::chrono::steady_clock::now() - last_block;
  UI_LANGUAGE = 0;
  EXPECT_EQ(result, "Connexion au récepteur perdue.");
  EXPECT_EQ(dev->alive_checks.load() - checks_before, 11);
  EXPECT_GT(waited, std::chrono::milliseconds(3200));
  EXPECT_EQ(dev->stops.load(), 1);
  EXPECT_FALSE(dev->applied_options().back().bias_tee);
}

// Only waits in a row count: three silences of four empty waits each, with blocks
// between them, add up to more than eleven but never end the run.
TEST(DeviceLoop, EmptyWaitsCountOnlyInARow) {
  auto dev = std::make_shared<DeviceLog>();
  auto owner = std::make_unique<ScriptedDevice>(DeviceScript{}, dev);
  int silences = 0, blocks_after = 0;
  auto run = run_loop(std::move(owner), 0, [&](std::size_t n, CommandSender& c) {
    const bool resumed = dev->resumed.exchange(false);
    silences += resumed ? 1 : 0;
    if (n == 2 || (resumed && silences < 3)) dev->pause = 4;
    if (silences == 3 && ++blocks_after == 2) c.send(MeterCommand{MeterCommand::Stop{}});
  });
  EXPECT_FALSE(run.result.has_value()) << *run.result;
  EXPECT_GE(dev->alive_checks.load(), 12);
}

// A block is copied from the reader's position, wrapping at the end of the ring; a
// reader that fell more than a ring behind resumes at the oldest sample still there.
TEST(DeviceLoop, TakeBlockWrapsAndCatchesUp) {
  struct Case {
    std::uint64_t read_pos;
    std::uint64_t first_sample;  // the block holds this sample and the three after it
  };
  // Ring of 10 holding samples 15..24, each sample's value its position.
  const Case cases[] = {{15, 15}, {18, 18}, {20, 20}, {3, 15}, {14, 15}};
  for (const auto& c : cases) {
    SampleFifo fifo(10);
    std::vector<Complex> stream(25);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = Complex(float(i), 0.0f);
    fifo.push(stream);
    fifo.read_pos = c.read_pos;
    std::vector<Complex> block(4, Complex(-1.0f, 0.0f));
    take_block(fifo, block);
    for (std::size_t i = 0; i < block.size(); ++i) {
      EXPECT_EQ(block[i].real(), float(c.first_sample + i)) << "read_pos " << c.read_pos;
    }
    EXPECT_EQ(fifo.read_pos, c.first_sample + 4) << "read_pos " << c.read_pos;
  }
}

// A dead stream (is_alive false) or a stick gone from the USB during the run ends it at
// the first empty wait; the gone flag is looked at first and consumed.
TEST(DeviceLoop, DeadStreamOrGoneDeviceIsLostAtTheFirstEmptyWait) {
  for (bool use_gone_flag : {false, true}) {
    DeviceScript s;
    s.silent_after_s = 0.0;
    s.alive = use_gone_flag;
    s.gone_on_start = use_gone_flag;
    auto dev = std::make_shared<DeviceLog>();
    auto owner = std::make_unique<ScriptedDevice>(s, dev);
    MeterShared shared;
    auto [sender, receiver] = make_channel<MeterCommand>();
    auto result = run_opened_device(std::move(owner), shared, receiver, {}, 1537.1e6, 0, false);
    EXPECT_EQ(result, "Connection to the receiver lost.");
    EXPECT_EQ(dev->alive_checks.load(), use_gone_flag ? 0 : 1);
    EXPECT_FALSE(device_gone().load());
  }
}

}  // namespace
}  // namespace tarnvik
