#include "devices/rtlsdr/rtlsdr_device.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <string>
#include <thread>

#include "devices/device_error_text.hpp"
#include "devices/device_gone.hpp"
#include "devices/sample_stream.hpp"
#include "devices/sim_drivers.hpp"
#include "platform/diagnostic.hpp"
#include "support/capture_stderr.hpp"
#include "support/full_pipe.hpp"
#include "support/patience.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;
using test::SampleStream;
using test::SimDrivers;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Opens a stick of the given stand-in variant, configured by `settings`.
class RtlSdrStick : public ::testing::Test {
 protected:
  void TearDown() override { device_gone().store(false); }

  std::expected<std::unique_ptr<RtlSdrDevice>, std::string> open(
      const std::string& settings, std::uint32_t index = 0,
      std::string_view variant = "sim_rtlsdr") {
    sim_ = std::make_unique<SimDrivers>(variant);
    sim_->rtlsdr.configure(settings);
    settings_ = settings;
    return open_rtlsdr(sim_->rtlsdr_loader(), index);
  }

  std::unique_ptr<RtlSdrDevice> opened(const std::string& settings, std::uint32_t index = 0,
                                       std::string_view variant = "sim_rtlsdr") {
    auto device = open(settings, index, variant);
    EXPECT_TRUE(device.has_value()) << device.error();
    return device ? std::move(*device) : nullptr;
  }

  std::string calls() const { return sim_->rtlsdr.calls(); }
  // Empties the call log (configuring again with the settings in force).
  void clear_calls() const { sim_->rtlsdr.configure(settings_); }
  // Until the stand-in's reader sits in its hung read (a limit of minutes only turns one
  // that never gets there into a failure).
  void wait_until_hung() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!contains(calls(), "rtlsdr_read_sync() hangs") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::unique_ptr<SimDrivers> sim_;
  std::string settings_;
};

TEST_F(RtlSdrStick, OpeningFailuresNameTheStickAndCloseWhatWasOpened) {
  EXPECT_EQ(open("count=0").error(), "RTL-SDR: no device found");
  EXPECT_EQ(open("count=2", 3).error(), "RTL-SDR: stick #4 not found (2 connected)");
  EXPECT_EQ(open("count=2;open_result=0,-6", 1).error(),
            device_error_text("RTL-SDR #2", -6, ErrorCodeSet::Libusb));
  EXPECT_EQ(open("refused_rates=2400000").error(), "RTL-SDR: sample rate 2400000 not supported");
  EXPECT_TRUE(contains(calls(), "rtlsdr_open(0)\n"));
  EXPECT_TRUE(contains(calls(), "rtlsdr_close()\n"));

  auto failing_loader = [] {
    return std::expected<std::shared_ptr<const RtlSdrLib>, std::string>(
        std::unexpected("driver library 'rtlsdr' not found (x)"));
  };
  EXPECT_EQ(open_rtlsdr(failing_loader, 0).error(), "driver library 'rtlsdr' not found (x)");
}

// Every failure after the driver handed out the stick closes it: the stand-in, refusing a
// second open of a stick it holds, opens it again at once. Gain counts the driver sizes
// beyond reason fail the open before anything is allocated for them.
TEST(RtlSdrOpen, AFailureAfterTheDriversOpenClosesTheStick) {
  const struct {
    std::string settings;
    std::string text;
  } cases[] = {
      {"gain_count=2147483647",
       "RTL-SDR #1: the driver reports 2147483647 gain steps, not 0 to 256 – a faulty "
       "driver? Reinstall librtlsdr"},
      {"refused_rates=2400000", "RTL-SDR: sample rate 2400000 not supported"},
  };
  SimDrivers sim;
  const auto handles = reinterpret_cast<int (*)()>(sim.rtlsdr.symbol("tarnvik_sim_open_handles"));
  ASSERT_NE(handles, nullptr);
  for (const auto& c : cases) {
    sim.rtlsdr.configure(c.settings + ";exclusive=1");
    auto failed = open_rtlsdr(sim.rtlsdr_loader(), 0);
    ASSERT_FALSE(failed.has_value()) << c.settings;
    EXPECT_EQ(failed.error(), c.text);
    EXPECT_EQ(handles(), 0) << c.settings;
    sim.rtlsdr.configure("exclusive=1");
    auto next = open_rtlsdr(sim.rtlsdr_loader(), 0);
    EXPECT_TRUE(next.has_value()) << c.settings << ": " << next.error();
  }
}

// An open that never returns is given up after its limit with a text that says so; while
// it is still inside the driver the stick is not opened beside it, another stick is, and
// when it returns at last the stick it opened is closed at once.
TEST(RtlSdrOpen, AnOpenThatDoesNotReturnIsGivenUp) {
  SimDrivers sim;
  const auto handles = reinterpret_cast<int (*)()>(sim.rtlsdr.symbol("tarnvik_sim_open_handles"));
  sim.rtlsdr.configure("count=2;open_hangs=1,0;exclusive=1");
  tarnvik::test::capture_stderr();
  const auto asked = std::chrono::steady_clock::now();
  auto hung = open_rtlsdr(sim.rtlsdr_loader(), 0, 1s);
  const auto took = std::chrono::steady_clock::now() - asked;
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error(),
            "RTL-SDR #1: did not answer within 1 s while opening – unplug it and plug it in "
            "again");
  EXPECT_GE(took, 1s);
  EXPECT_EQ(diagnostics,
            "ERROR RTL-SDR #1: rtlsdr_open did not return within 1.0 s – stick given up\n");

  EXPECT_EQ(open_rtlsdr(sim.rtlsdr_loader(), 0, 1s).error(),
            "RTL-SDR #1: rtlsdr_open did not answer and is still inside the driver – unplug it "
            "and plug it in again");
  const std::string calls = sim.rtlsdr.calls();
  EXPECT_EQ(calls.find("rtlsdr_open(0)\n"), calls.rfind("rtlsdr_open(0)\n")) << calls;
  EXPECT_TRUE(open_rtlsdr(sim.rtlsdr_loader(), 1, 1s).has_value());

  sim.rtlsdr.configure("count=2;exclusive=1");  // the stick answers at last
  const auto deadline = std::chrono::steady_clock::now() + test::PATIENCE;
  while (!open_rtlsdr(sim.rtlsdr_loader(), 0, 1s).has_value() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(handles(), 0) << "the late open left the stick open";
}

TEST_F(RtlSdrStick, OpenedStickDescribesItself) {
  auto device = opened("count=2;names=First,Second;gains=0,9,496", 1);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->kind(), DeviceKind::RtlSdr);
  EXPECT_EQ(device->name(), "Second");  // the library's name, not the USB product
  EXPECT_EQ(device->sample_rate(), 2'400'000.0);
  EXPECT_EQ(device->sample_rates(),
            (std::vector<double>{3'200'000, 2'880'000, 2'560'000, 2'400'000, 2'048'000, 1'920'000,
                                 1'440'000, 1'024'000}));
  EXPECT_EQ(device->gains(), (std::vector<std::string>{"0.0 dB", "0.9 dB", "49.6 dB"}));
  EXPECT_EQ(device->frequency_range(), std::make_pair(24'000'000.0, 1'766'000'000.0));
  EXPECT_EQ(device->settle_time(), 0.012);
  EXPECT_TRUE(device->fixed_flag_a());
  EXPECT_FALSE(device->fixed_flag_b());
  EXPECT_TRUE(device->is_alive());
  EXPECT_TRUE(contains(calls(), "rtlsdr_set_sample_rate(2400000)\n"));

  device = opened("gains=");
  EXPECT_TRUE(device->gains().empty());
}

TEST_F(RtlSdrStick, GainIsClampedToTheListAndLeftAloneUnderAgc) {
  struct Case {
    std::string settings;
    DeviceOptions options;
    std::string expected_calls;
  };
  DeviceOptions low, high, agc;
  low.gain_index = -3;
  high.gain_index = 99;
  high.ppm = -7;
  agc.agc = true;
  agc.gain_index = 1;
  const Case cases[] = {
      {"gains=0,9,496", low,
       "rtlsdr_set_tuner_gain_mode(1)\nrtlsdr_set_agc_mode(0)\nrtlsdr_set_tuner_gain(0)\n"
       "rtlsdr_set_bias_tee(0)\n"},
      {"gains=0,9,496", high,
       "rtlsdr_set_tuner_gain_mode(1)\nrtlsdr_set_agc_mode(0)\nrtlsdr_set_tuner_gain(496)\n"
       "rtlsdr_set_bias_tee(0)\nrtlsdr_set_freq_correction(-7)\n"},
      {"gains=0,9,496", agc,
       "rtlsdr_set_tuner_gain_mode(0)\nrtlsdr_set_agc_mode(1)\nrtlsdr_set_bias_tee(0)\n"},
      {"gains=", high,
       "rtlsdr_set_tuner_gain_mode(1)\nrtlsdr_set_agc_mode(0)\nrtlsdr_set_bias_tee(0)\n"
       "rtlsdr_set_freq_correction(-7)\n"},
  };
  for (const auto& c : cases) {
    auto device = opened(c.settings);
    clear_calls();
    device->apply_options(c.options);
    EXPECT_EQ(calls(), c.expected_calls) << c.settings;
  }
}

TEST_F(RtlSdrStick, BiasTeeOfPlainSticksAndKrakenChannels) {
  struct Case {
    std::string variant;
    std::uint32_t index;
    std::string name;
    std::string open_calls;   // bias-T calls while opening
    std::string apply_calls;  // bias-T calls of apply_options with the bias-T on
    std::string apply_stderr;
  };
  const Case cases[] = {
      {"sim_rtlsdr", 0, "KrakenSDR CH0", "rtlsdr_set_bias_tee_gpio(0, 0)\n",
       "rtlsdr_set_bias_tee_gpio(0, 0)\nrtlsdr_set_bias_tee_gpio(1, 1)\n", ""},
      {"sim_rtlsdr_no_gpio", 0, "KrakenSDR CH0", "rtlsdr_set_bias_tee(0)\n",
       "rtlsdr_set_bias_tee(0)\n", ""},
      {"sim_rtlsdr", 2, "KrakenSDR CH2", "", "",
       "KrakenSDR CH2: the bias tee is switched through CH0 \u2013 not from this channel\n"},
      {"sim_rtlsdr", 3, "Generic RTL2832U OEM", "", "rtlsdr_set_bias_tee(1)\n", ""},
      {"sim_rtlsdr_minimal", 3, "Generic RTL2832U OEM", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant + " #" + std::to_string(c.index + 1));
    const bool kraken = c.name.starts_with("Kraken");
    tarnvik::test::capture_stderr();
    auto device = opened("count=4;serials=1000,1001,1002,00000004", c.index, c.variant);
    const auto open_stderr = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), c.name);
    EXPECT_EQ(open_stderr, kraken ? fmt::format("RTL-SDR #{}: KrakenSDR channel CH{} (SN 100{})\n",
                                                c.index + 1, c.index, c.index)
                                  : "");
    auto bias_calls = [&] {
      std::string found, all = calls(), line;
      for (std::size_t at = 0; at < all.size(); at += line.size() + 1) {
        line = all.substr(at, all.find('\n', at) - at);
        if (contains(line, "bias_tee")) found += line + "\n";
      }
      return found;
    };
    EXPECT_EQ(bias_calls(), c.open_calls);
    clear_calls();
    DeviceOptions options;
    options.bias_tee = true;
    tarnvik::test::capture_stderr();
    device->apply_options(options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.apply_stderr);
    EXPECT_EQ(bias_calls(), c.apply_calls);
  }
}

// Standard error on a pipe that is full and never read (a launcher that reads it only at the
// end): opening a KrakenSDR channel, which says so on standard error, still returns; the line
// is lost. The limit only turns an opening stuck in that write into a failure.
TEST_F(RtlSdrStick, OpensAKrakenChannelWhileStandardErrorIsAFullPipeNobodyReads) {
  tarnvik::testing::FullPipe errors;
  platform::finish_diagnostics();  // nothing earlier is still on its way out
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(errors.write_end(), STDERR_FILENO);
  auto opening =
      std::async(std::launch::async, [this] { return open("count=2;serials=1000,1001"); });
  const bool returned = opening.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  errors.close_read_end();  // a write stuck in the pipe ends, and the opening with it
  platform::finish_diagnostics();
  EXPECT_TRUE(returned) << "the opening waits on standard error";
  auto device = opening.get();
  ASSERT_TRUE(device.has_value()) << device.error();
  EXPECT_EQ((*device)->name(), "KrakenSDR CH0");
}

TEST_F(RtlSdrStick, FrequencyIsRoundedHalfAwayAndSaturated) {
  auto device = opened("");
  const std::pair<double, std::string> cases[] = {
      {1'537'100'000.4, "1537100000"},
      {1'537'100'000.5, "1537100001"},
      {-5.0, "0"},
      {5e9, "4294967295"},
      {std::nan(""), "0"},
  };
  for (const auto& [hz, sent] : cases) {
    clear_calls();
    EXPECT_TRUE(device->set_frequency(hz));
    EXPECT_EQ(calls(), "rtlsdr_set_center_freq(" + sent + ")\n") << hz;
  }
  settings_ = "freq_result=-1";
  clear_calls();
  EXPECT_FALSE(device->set_frequency(1e9));
}

TEST_F(RtlSdrStick, SampleRateChangesOnlyWhenAccepted) {
  auto device = opened("refused_rates=3200000");
  EXPECT_EQ(device->set_sample_rate(3'200'000.0).error(),
            "RTL-SDR: sample rate 3200000 not supported");
  EXPECT_EQ(device->sample_rate(), 2'400'000.0);
  EXPECT_TRUE(device->set_sample_rate(1'024'000.7).has_value());
  EXPECT_EQ(device->sample_rate(), 1'024'000.7);  // kept as asked, sent truncated
  EXPECT_TRUE(contains(calls(), "rtlsdr_set_sample_rate(1024000)\n"));
}

TEST_F(RtlSdrStick, DirectSamplingLinesAndRanges) {
  auto device = opened("");
  DeviceOptions options;
  options.direct_sampling = 7;  // counts as automatic
  tarnvik::test::capture_stderr();
  device->apply_options(options);
  EXPECT_EQ(device->frequency_range(), std::make_pair(10'000.0, 1'766'000'000.0));
  device->set_frequency(10e6);
  device->set_frequency(12e6);
  device->set_frequency(1.5e9);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "RTL-SDR direct sampling Q branch (ok)\nRTL-SDR direct sampling off (ok)\n");
  EXPECT_TRUE(contains(calls(), "rtlsdr_set_direct_sampling(2)\n"));

  options.direct_sampling = 1;
  settings_ = "direct_sampling_result=-1";
  clear_calls();
  tarnvik::test::capture_stderr();
  device->apply_options(options);
  device->apply_options(options);  // not accepted, so asked again
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "RTL-SDR direct sampling I branch (not accepted)\n"
            "RTL-SDR direct sampling I branch (not accepted)\n");
  EXPECT_EQ(device->frequency_range(), std::make_pair(10'000.0, 28'800'000.0));

  auto minimal = opened("", 0, "sim_rtlsdr_minimal");
  tarnvik::test::capture_stderr();
  minimal->apply_options(options);
  minimal->apply_options(options);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "RTL-SDR: the driver has no direct sampling\n"
            "RTL-SDR: the driver has no direct sampling\n");
}

TEST(RtlSdrByteTable, EntriesInSinglePrecision) {
  const auto table = make_rtlsdr_byte_table();
  for (int i = 0; i < 256; ++i) {
    const float expected = (static_cast<float>(i) + (-127.4f)) * 0.0078125f;
    EXPECT_EQ(table[i], expected) << i;
  }
  EXPECT_FLOAT_EQ(table[0], -0.9953125f);
  EXPECT_FLOAT_EQ(table[255], 0.9968750f);

  // An odd byte count drops the last byte; the buffer is refilled, not appended to.
  std::vector<Complex> samples(5, Complex(9, 9));
  const unsigned char bytes[] = {0, 255, 127, 128, 1};
  convert_rtlsdr_block(table, bytes, samples);
  EXPECT_EQ(samples, (std::vector<Complex>{{table[0], table[255]}, {table[127], table[128]}}));
}

TEST_F(RtlSdrStick, StreamsEveryByteConvertedExactlyOneSinkCallPerRead) {
  auto device = opened("signal=ramp");
  SampleStream stream;
  ASSERT_TRUE(device->start(stream.sink()).has_value());
  ASSERT_TRUE(stream.wait_for(4 * 32'768));
  device->stop();
  EXPECT_EQ(stream.fifo.use_count(), 1) << "the sink outlived stop";

  const auto table = make_rtlsdr_byte_table();
  const auto samples = stream.samples();
  ASSERT_GE(samples.size(), 4u * 32'768);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // The stand-in's bytes count up from 0 across reads: any lost or repeated block shows.
    const Complex expected(table[(2 * k) % 256], table[(2 * k + 1) % 256]);
    ASSERT_EQ(samples[k], expected) << "sample " << k;
  }
  for (const auto length : stream.run_lengths()) EXPECT_EQ(length, 32'768u);
  EXPECT_TRUE(contains(calls(), "rtlsdr_reset_buffer()\n"));
}

TEST_F(RtlSdrStick, CarrierArrivesAtItsOffsetAndLevel) {
  auto device = opened("signal=carrier;carrier_hz=1537200000;amplitude=0.5;noise=0.01");
  ASSERT_TRUE(device->set_frequency(1'537'100'000.0));
  SampleStream stream;
  ASSERT_TRUE(device->start(stream.sink()).has_value());
  ASSERT_TRUE(stream.wait_for(65'536));
  device->stop();

  const auto samples = stream.samples();
  double turn = 0.0, power = 0.0;
  for (std::size_t k = 1; k < samples.size(); ++k) {
    turn += std::arg(samples[k] * std::conj(samples[k - 1]));
    power += std::norm(samples[k]);
  }
  const double n = static_cast<double>(samples.size() - 1);
  const double offset = turn / n * device->sample_rate() / (2.0 * std::numbers::pi);
  EXPECT_NEAR(offset, 100'000.0, 50.0);
  EXPECT_NEAR(std::sqrt(power / n), 0.5, 0.01);
}

TEST_F(RtlSdrStick, ShortAndEmptyReads) {
  auto device = opened("count=2;read_bytes=0,7", 1);
  SampleStream stream;
  ASSERT_TRUE(device->start(stream.sink()).has_value());
  ASSERT_TRUE(stream.wait_for(9));
  device->stop();
  for (const auto length : stream.run_lengths()) EXPECT_EQ(length, 3u);

  device = opened("count=2;read_bytes=0,7", 0);
  SampleStream empty;
  ASSERT_TRUE(device->start(empty.sink()).has_value());
  std::this_thread::sleep_for(100ms);
  device->stop();
  EXPECT_TRUE(empty.run_lengths().empty());
}

TEST_F(RtlSdrStick, FailedReadsAreReportedAtTheTwentyFifthAndOnRecovery) {
  struct Case {
    int failures;
    std::string expected;
  };
  const Case cases[] = {
      {24, ""},
      {27,
       "ERROR RTL-SDR: read failed 25\u00D7 in a row (libusb -7) \u2013 stick lost?\n"
       "RTL-SDR: reading again after 27 failed reads\n"},
  };
  for (const auto& c : cases) {
    auto device = opened(fmt::format("fail_after=1;failures={};fail_code=-7", c.failures));
    SampleStream stream;
    tarnvik::test::capture_stderr();
    ASSERT_TRUE(device->start(stream.sink()).has_value());
    EXPECT_TRUE(stream.wait_for(2 * 32'768));  // one read before the failures, one after
    device->stop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << c.failures;
    EXPECT_FALSE(device_gone().load());
  }
}

TEST_F(RtlSdrStick, StickGoneFromTheUsbEndsReadingAndRaisesTheFlag) {
  auto device = opened("gone_after=2");
  SampleStream stream;
  tarnvik::test::capture_stderr();
  ASSERT_TRUE(device->start(stream.sink()).has_value());
  ASSERT_TRUE(stream.wait_for(2 * 32'768));
  const auto deadline = std::chrono::steady_clock::now() + test::PATIENCE;
  while (!device_gone().load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(device_gone().load());
  device->stop();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR RTL-SDR: stick gone from the USB (libusb -4) \u2013 stopped reading\n");
  EXPECT_EQ(stream.samples().size(), 2u * 32'768);
  device.reset();
  EXPECT_TRUE(contains(calls(), "rtlsdr_close()\n"));
}

// The reading thread hangs in the driver for good: stop gives the stick up after 1.5 s.
// Only the stick's handle and the thread's context stay behind: the sink and its ring are
// let go, and a read that returns after all delivers nowhere.
TEST_F(RtlSdrStick, HungReaderIsGivenUpAndTheStickRefusesToStart) {
  auto device = opened("names=Stuck Stick;hang_after=1");
  SampleStream stream;
  ASSERT_TRUE(device->start(stream.sink()).has_value());
  ASSERT_TRUE(stream.wait_for(32'768));
  wait_until_hung();

  tarnvik::test::capture_stderr();
  const auto asked = std::chrono::steady_clock::now();
  device->stop();
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR RTL-SDR #1: rtlsdr_read_sync did not return within 1.5 s \u2013 receiver "
            "given up\n");
  EXPECT_GE(waited, RTLSDR_STOP_LIMIT);
  EXPECT_TRUE(device_gone().load());

  SampleStream again;
  EXPECT_EQ(device->start(again.sink()).error(),
            "RTL-SDR #1: stopped answering (rtlsdr_read_sync did not return within 1.5 s) \u2013 "
            "unplug it and plug it in again");
  EXPECT_EQ(again.fifo.use_count(), 1) << "a refused start keeps the sink";
  device->stop();  // nothing left to stop
  device.reset();
  EXPECT_FALSE(contains(calls(), "rtlsdr_close()")) << "closed under the hung read";
  EXPECT_EQ(stream.fifo.use_count(), 1) << "the given-up stick let its ring go";

  const auto written = [&stream] {
    std::lock_guard guard(stream.fifo->lock);
    return stream.fifo->write_pos;
  };
  const auto before = written();
  // The reader holds a share of the driver table until its thread has ended.
  const auto lib = sim_->rtlsdr_loader()();
  ASSERT_TRUE(lib.has_value());
  const auto others = lib->use_count();
  sim_->rtlsdr.configure("");  // the hung read returns a full block
  const auto ended_by = std::chrono::steady_clock::now() + 60s;
  while (lib->use_count() == others && std::chrono::steady_clock::now() < ended_by) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_LT(lib->use_count(), others) << "the hung read ended and the reader with it";
  EXPECT_EQ(written(), before);
  // The close follows on the thread that waited for the reader.
  const auto closed_by = std::chrono::steady_clock::now() + test::PATIENCE;
  while (!contains(calls(), "rtlsdr_close()") && std::chrono::steady_clock::now() < closed_by) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(contains(calls(), "rtlsdr_close()")) << "the handle is closed once the read is back";
}

// A close that never returns is given up after the limit; the stick is left to it, and
// counts as still inside the driver until the close has returned.
TEST_F(RtlSdrStick, HungCloseIsGivenUp) {
  auto device = opened("names=Stuck Stick;close_hangs=1");
  tarnvik::test::capture_stderr();
  std::promise<void> closed;
  std::thread([&device, &closed] {
    device.reset();
    closed.set_value();
  }).detach();
  ASSERT_EQ(closed.get_future().wait_for(test::PATIENCE), std::future_status::ready);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR RTL-SDR #1: rtlsdr_close did not return within 1.5 s \u2013 receiver given "
            "up (handle leaked)\n");
  EXPECT_TRUE(contains(calls(), "rtlsdr_close() hangs"));
  // The hung call ends; its share of the library keeps the stand-in loaded until then.
  sim_->rtlsdr.configure("");
}

// A second start ends the first reader through stop; when that gives the stick up, the
// start must refuse rather than put a second reader on the hung handle.
TEST_F(RtlSdrStick, StartWhoseOwnStopGivesTheStickUpRefuses) {
  auto device = opened("hang_after=1");
  SampleStream first;
  ASSERT_TRUE(device->start(first.sink()).has_value());
  wait_until_hung();
  clear_calls();  // keeps the stick hanging

  SampleStream second;
  tarnvik::test::capture_stderr();
  const auto started = device->start(second.sink());
  EXPECT_TRUE(contains(::testing::internal::GetCapturedStderr(), "receiver given up"));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            "RTL-SDR #1: stopped answering (rtlsdr_read_sync did not return within 1.5 s) \u2013 "
            "unplug it and plug it in again");
  EXPECT_EQ(second.fifo.use_count(), 1) << "the refused start dropped its sink";
  EXPECT_FALSE(contains(calls(), "rtlsdr_reset_buffer()")) << calls();
}

// Once given up, the stick's reader belongs to no measurement: when its hung read ends
// because the stick left the USB, the lost-receiver flag stays down.
TEST_F(RtlSdrStick, GivenUpReaderLeavingTheUsbRaisesNoFlag) {
  auto device = opened("hang_after=1");
  SampleStream stream;
  ASSERT_TRUE(device->start(stream.sink()).has_value());
  wait_until_hung();
  tarnvik::test::capture_stderr();
  device->stop();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(device_gone().exchange(false));

  // The reader holds a share of the driver table until its thread has ended.
  const auto lib = sim_->rtlsdr_loader()();
  ASSERT_TRUE(lib.has_value());
  device.reset();
  const auto others = lib->use_count();  // the loader's slot, this test and the reader
  sim_->rtlsdr.configure("gone_after=0");
  const auto ended_by = std::chrono::steady_clock::now() + 3min;
  while (lib->use_count() == others && std::chrono::steady_clock::now() < ended_by) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_LT(lib->use_count(), others) << "the hung read ended and the reader with it";
  EXPECT_FALSE(device_gone().load());
}

TEST_F(RtlSdrStick, RestartingReplacesTheReaderAndDroppingCloses) {
  auto device = opened("");
  SampleStream first, second;
  ASSERT_TRUE(device->start(first.sink()).has_value());
  ASSERT_TRUE(first.wait_for(1));
  ASSERT_TRUE(device->start(second.sink()).has_value());
  EXPECT_EQ(first.fifo.use_count(), 1);
  ASSERT_TRUE(second.wait_for(1));
  device.reset();  // while streaming
  EXPECT_EQ(second.fifo.use_count(), 1);
  EXPECT_TRUE(contains(calls(), "rtlsdr_close()\n"));
}

}  // namespace
}  // namespace tarnvik
