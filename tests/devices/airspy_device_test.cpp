#include "devices/airspy/airspy_device.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/language.hpp"
#include "devices/driver_library.hpp"
#include "devices/sample_fifo.hpp"
#include "sim/stand_ins.hpp"
#include "support/capture_stderr.hpp"
#include "support/patience.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;
using test::install_stand_in;
using test::StandIn;
using test::TempDir;

constexpr const char* SERIAL = "0000000000001A2B";
// The id of the stand-in's default receiver.
constexpr const char* SERIAL_ID = "A1B2C3D4E5F60708";

// One simulated libairspy of its own, loaded through the real loader from a program's
// drivers folder.
class SimAirspy {
 public:
  explicit SimAirspy(const std::string& settings, const char* variant = "sim_airspy")
      : path_(install_stand_in(variant, dir_.path() / "bin/drivers/libairspy.so.0")), sim_(path_) {
    sim_.configure(settings);
  }

  std::expected<std::unique_ptr<SdrDevice>, std::string> open(
      const std::string& id, std::chrono::milliseconds limit = DEVICE_OPEN_LIMIT) {
    return open_airspy(
        id, [this] { return load_airspy(slot_, dir_.path() / "bin"); }, limit);
  }

  // Receivers the stand-in has open.
  int handles() const {
    const auto count = reinterpret_cast<int (*)()>(sim_.symbol("tarnvik_sim_open_handles"));
    return count != nullptr ? count() : -1;
  }

  // Opens and forgets the calls so far.
  std::unique_ptr<SdrDevice> opened(const std::string& id = "") {
    auto dev = open(id);
    EXPECT_TRUE(dev.has_value()) << dev.error();
    calls_seen_ = sim_.calls().size();
    return dev ? std::move(*dev) : nullptr;
  }

  std::string calls() const { return sim_.calls(); }
  // Replaces the settings; empties the call log.
  void configure(const std::string& settings) {
    sim_.configure(settings);
    calls_seen_ = 0;
  }
  // The calls since `opened`.
  std::string new_calls() const { return sim_.calls().substr(calls_seen_); }
  // Holders of the loaded driver table besides the loader: a call still inside the driver
  // holds one.
  std::size_t library_users() {
    auto lib = load_airspy(slot_, dir_.path() / "bin");
    return lib ? static_cast<std::size_t>(lib->use_count()) - 2 : 0;
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  StandIn sim_;
  DriverSlot<AirspyLib> slot_;
  std::size_t calls_seen_ = 0;
};

// Counts what reaches a sink and keeps the first run.
struct SinkLog {
  std::mutex lock;
  std::size_t runs = 0;
  std::size_t samples = 0;
  std::vector<Complex> first;

  SampleSink sink(std::shared_ptr<SinkLog> self) {
    return [self](std::span<const Complex> run) {
      std::lock_guard guard(self->lock);
      if (self->runs++ == 0) self->first.assign(run.begin(), run.end());
      self->samples += run.size();
    };
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return samples;
  }
};

// Waits for the stream as long as a busy machine may need; returns as soon as it came.
bool wait_for_samples(SinkLog& log, std::size_t more_than) {
  for (int i = 0; i < 12000 && log.count() <= more_than; ++i) std::this_thread::sleep_for(5ms);
  return log.count() > more_than;
}

struct WithLanguage {
  explicit WithLanguage(Language l) { UI_LANGUAGE.store(static_cast<std::uint8_t>(l)); }
  ~WithLanguage() { UI_LANGUAGE.store(0); }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(AirspyId, ParsesHexadecimalWithAnOptionalPlus) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"", std::nullopt},
      {"xyz", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1a", std::nullopt},
      {"1a2b ", std::nullopt},
      {"+1a2b", 0x1A2B},
      {"A1b2C3d4E5f60708", 0xA1B2C3D4E5F60708},
      {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF},
      {"10000000000000000", std::nullopt},  // overflow
      {"000000000000000000001", 1},         // leading zeros never overflow
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(parse_airspy_id(id), expected) << id;
}

TEST(AirspyOpen, IdChoosesHowTheReceiverIsOpened) {
  struct Case {
    std::string id;
    std::string serials;
    std::string open_call;  // empty: not opened
  };
  const Case cases[] = {
      {"", "A1B2C3D4E5F60708,1A2B", "airspy_open()"},
      {"xyz", "A1B2C3D4E5F60708,1A2B", "airspy_open()"},
      {"+1a2b", "A1B2C3D4E5F60708,1A2B", "airspy_open_sn(0000000000001A2B)"},
      {SERIAL, "1A2B", "airspy_open_sn(0000000000001A2B)"},
      {"+1a2b", "A1B2C3D4E5F60708", ""},
  };
  for (const auto& c : cases) {
    SimAirspy sim("serials=" + c.serials);
    auto dev = sim.open(c.id);
    if (c.open_call.empty()) {
      ASSERT_FALSE(dev.has_value()) << c.id;
      EXPECT_EQ(dev.error(),
                "Airspy SN +1a2b: not connected – unplug it and plug it in again (cable, port, "
                "power) or choose another device under Receiver");
      EXPECT_FALSE(has(sim.calls(), "airspy_open")) << sim.calls();
      continue;
    }
    ASSERT_TRUE(dev.has_value()) << c.id << ": " << dev.error();
    EXPECT_TRUE(has(sim.calls(), "\n" + c.open_call + "\n")) << c.id << "\n" << sim.calls();
    EXPECT_EQ((*dev)->kind(), DeviceKind::Airspy);
  }
}

TEST(AirspyOpen, NotConnectedTextFollowsTheInterfaceLanguage) {
  const std::string english =
      "Airspy SN 00000000DEADBEEF: not connected – unplug it and plug it in again (cable, port, "
      "power) or choose another device under Receiver";
  const std::pair<Language, std::string> cases[] = {
      {Language::English, english},
      {Language::French, english},
      {Language::German,
       "Airspy SN 00000000DEADBEEF: nicht angeschlossen – aus- und wieder einstecken (Kabel, Port, "
       "Strom) oder unter Empfänger ein anderes Gerät wählen"},
  };
  for (const auto& [language, text] : cases) {
    WithLanguage lang(language);
    SimAirspy sim("");
    auto dev = sim.open("00000000DEADBEEF");
    ASSERT_FALSE(dev.has_value());
    EXPECT_EQ(dev.error(), text);
  }
}

// Without libairspy nothing is attached: a serial is not connected, no serial gets the
// loader's own text.
TEST(AirspyOpen, MissingLibrary) {
  const AirspyLoader missing =
      []() -> std::expected<std::shared_ptr<const AirspyLib>, std::string> {
    return std::unexpected(std::string("driver library 'airspy' not found (gone)"));
  };
  auto with_serial = open_airspy("+1a2b", missing);
  ASSERT_FALSE(with_serial.has_value());
  EXPECT_TRUE(with_serial.error().starts_with("Airspy SN +1a2b: not connected – "));
  for (const char* id : {"", "xyz"}) {
    auto dev = open_airspy(id, missing);
    ASSERT_FALSE(dev.has_value());
    EXPECT_EQ(dev.error(), "driver library 'airspy' not found (gone)");
  }
}

TEST(AirspyOpen, RefusalsAndTheirTexts) {
  {
    SimAirspy sim("open_result=-6");
    auto dev = sim.open("");
    ASSERT_FALSE(dev.has_value());
    EXPECT_EQ(dev.error(),
              "Airspy: open failed (-6) – in use by another program – close the other program "
              "(SDR++, GQRX, CubicSDR …)");
  }
  {
    // A first rate refused never reopens; the handle is closed again.
    SimAirspy sim("rate_result=-1");
    auto dev = sim.open("");
    ASSERT_FALSE(dev.has_value());
    EXPECT_EQ(dev.error(), "Airspy: rate 10000000 not supported");
    EXPECT_EQ(sim.calls(),
              "airspy_list_devices(8)\nairspy_open()\nairspy_set_sample_type(0)\n"
              "airspy_get_samplerates(0)\nairspy_get_samplerates(2)\n"
              "airspy_version_string_read(127)\nairspy_set_samplerate(10000000)\n"
              "airspy_close()\n");
  }
}

// Every failure after the driver handed out the receiver closes it: the stand-in, refusing
// a second open of a receiver it holds, opens it again at once. A rate count the driver
// sizes beyond reason fails the open.
TEST(AirspyOpen, AFailureAfterTheDriversOpenClosesTheReceiver) {
  const struct {
    std::string settings;
    std::string text;
  } cases[] = {
      {"rate_count=4294967295",
       "Airspy: the driver reports 4294967295 sample rates, not 0 to 256 \u2013 a faulty "
       "driver? Reinstall libairspy"},
      {"rate_count=257",
       "Airspy: the driver reports 257 sample rates, not 0 to 256 \u2013 a faulty driver? "
       "Reinstall libairspy"},
      {"rate_result=-1", "Airspy: rate 10000000 not supported"},
  };
  SimAirspy sim("");
  for (const auto& c : cases) {
    sim.configure(c.settings + ";exclusive=1");
    auto failed = sim.open(SERIAL_ID);
    ASSERT_FALSE(failed.has_value()) << c.settings;
    EXPECT_EQ(failed.error(), c.text);
    EXPECT_EQ(sim.handles(), 0) << c.settings;
    sim.configure("exclusive=1");
    auto next = sim.open(SERIAL_ID);
    EXPECT_TRUE(next.has_value()) << c.settings << ": " << next.error();
  }
}

// An open that never returns is given up after its limit with a text that says so; while
// it is still inside the driver the receiver is not opened beside it, and when it returns
// at last the receiver it opened is closed at once.
TEST(AirspyOpen, AnOpenThatDoesNotReturnIsGivenUp) {
  SimAirspy sim("open_hangs=1;exclusive=1");
  tarnvik::test::capture_stderr();
  const auto asked = std::chrono::steady_clock::now();
  auto hung = sim.open(SERIAL_ID, 1s);
  const auto took = std::chrono::steady_clock::now() - asked;
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(
      hung.error(),
      "Airspy: did not answer within 1 s while opening \u2013 unplug it and plug it in again");
  EXPECT_GE(took, 1s);
  EXPECT_EQ(diagnostics,
            "ERROR Airspy: airspy_open_sn did not return within 1.0 s \u2013 receiver given up\n");
  EXPECT_EQ(sim.open(SERIAL_ID, 1s).error(),
            "Airspy: airspy_open_sn did not answer and is still inside the driver \u2013 unplug "
            "it and plug it in again");
  const std::string calls = sim.calls();
  const std::string opened = std::string("airspy_open_sn(") + SERIAL_ID + ")";
  EXPECT_EQ(calls.find(opened), calls.rfind(opened)) << calls;

  sim.configure("exclusive=1");  // the receiver answers at last
  const auto deadline = std::chrono::steady_clock::now() + test::PATIENCE;
  while (!sim.open(SERIAL_ID, 1s).has_value() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(sim.handles(), 0) << "the late open left the receiver open";
}

TEST(AirspyOpen, RatesHighestFirstAndTheNameTheReceiverReports) {
  struct Case {
    std::string settings;
    std::vector<double> rates;
    std::string first_rate_call;
    std::string name;
  };
  const Case cases[] = {
      {"samplerates=2500000,10000000;version=AirSpy NOS v1.0.0-rc10-6-g4008185 2020-05-08",
       {10e6, 2.5e6},
       "airspy_set_samplerate(10000000)",
       "AirSpy NOS v1.0.0-rc10-6-g4008185 2020-05-08"},
      {"samplerates=3000000,6000000,2500000;version_result=-1",
       {6e6, 3e6, 2.5e6},
       "airspy_set_samplerate(6000000)",
       "Airspy"},
      // Control characters in the version never reach a label or a terminal.
      {"samplerates=2500000;version=AirSpy\r\nv1\x1b[31m\xc2\x85",
       {2.5e6},
       "airspy_set_samplerate(2500000)",
       "AirSpy\uFFFD\uFFFDv1\uFFFD[31m\uFFFD"},
      // An empty list asks for 10 MS/s, which this receiver does not offer.
      {"samplerates=", {}, "airspy_set_samplerate(10000000)", ""},
  };
  for (const auto& c : cases) {
    SimAirspy sim(c.settings);
    auto dev = sim.open("");
    EXPECT_TRUE(has(sim.calls(), c.first_rate_call + "\n")) << sim.calls();
    if (c.name.empty()) {
      ASSERT_FALSE(dev.has_value());
      EXPECT_EQ(dev.error(), "Airspy: rate 10000000 not supported");
      continue;
    }
    ASSERT_TRUE(dev.has_value()) << dev.error();
    EXPECT_EQ((*dev)->sample_rates(), c.rates);
    EXPECT_EQ((*dev)->sample_rate(), c.rates.front());
    EXPECT_EQ((*dev)->name(), c.name);
  }
}

TEST(AirspyDevice, FixedAnswers) {
  SimAirspy sim("");
  auto dev = sim.opened();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->frequency_range(), std::make_pair(24e6, 1.8e9));
  EXPECT_FALSE(dev->fixed_flag_a());
  EXPECT_FALSE(dev->fixed_flag_b());
  const auto gains = dev->gains();
  ASSERT_EQ(gains.size(), 22u);
  EXPECT_EQ(gains.front(), "Linearity 0");
  EXPECT_EQ(gains.back(), "Linearity 21");
}

TEST(AirspyDevice, SettleTimeFollowsTheStoredOptionsAndLargeJumps) {
  SimAirspy sim("");
  auto dev = sim.opened();
  ASSERT_TRUE(dev);
  EXPECT_DOUBLE_EQ(dev->settle_time(), 0.006);  // no options yet
  DeviceOptions o;
  for (auto [ms, seconds] : {std::pair{2u, 0.004}, {45u, 0.030}, {0u, 0.004}, {12u, 0.012}}) {
    o.settle_ms = ms;
    dev->apply_options(o);
    EXPECT_DOUBLE_EQ(dev->settle_time(), seconds) << ms;
  }
  o.settle_ms = 6;
  dev->apply_options(o);
  EXPECT_TRUE(dev->set_frequency(1537.1e6));
  EXPECT_DOUBLE_EQ(dev->settle_time(), 0.006);  // no earlier frequency: no jump
  EXPECT_TRUE(dev->set_frequency(137e6));
  EXPECT_DOUBLE_EQ(dev->settle_time(), 0.02);
  o.settle_ms = 25;
  dev->apply_options(o);
  EXPECT_DOUBLE_EQ(dev->settle_time(), 0.025);  // the longer of the two
  o.settle_ms = 6;
  dev->apply_options(o);
  EXPECT_DOUBLE_EQ(dev->settle_time(), 0.02);  // until the next tuning
  EXPECT_TRUE(dev->set_frequency(187e6));      // exactly 50 MHz is no jump
  EXPECT_DOUBLE_EQ(dev->settle_time(), 0.006);
}

TEST(AirspyDevice, OptionsAreClampedAndFrequenciesRounded) {
  SimAirspy sim("");
  auto dev = sim.opened();
  ASSERT_TRUE(dev);
  DeviceOptions o;
  o.gain_index = 30;
  o.bias_tee = true;
  dev->apply_options(o);
  o.gain_index = -1;
  o.bias_tee = false;
  o.packing = true;
  dev->apply_options(o);
  EXPECT_TRUE(dev->set_frequency(1'537'100'000.5));
  EXPECT_TRUE(dev->set_frequency(-5.0));
  EXPECT_TRUE(dev->set_frequency(5e9));
  EXPECT_EQ(sim.new_calls(),
            "airspy_set_linearity_gain(21)\nairspy_set_rf_bias(1)\nairspy_set_packing(0)\n"
            "airspy_set_linearity_gain(0)\nairspy_set_rf_bias(0)\nairspy_set_packing(1)\n"
            "airspy_set_freq(1537100001)\nairspy_set_freq(0)\nairspy_set_freq(4294967295)\n");
}

// Samples reach the sink unchanged, I before Q, and stop reaching it with stop, which
// releases the sink only then.
TEST(AirspyDevice, StreamsFloatSamplesUntilStopped) {
  // A carrier a quarter of the rate above the tuning, without noise: I, Q turn by 90° a sample.
  SimAirspy sim("samplerates=2500000;tone_hz=100625000;tone_level=0.5;noise=0;transfer=4096");
  auto dev = sim.opened();
  ASSERT_TRUE(dev);
  ASSERT_TRUE(dev->set_frequency(100e6));
  auto log = std::make_shared<SinkLog>();
  ASSERT_TRUE(dev->start(log->sink(log)).has_value());
  ASSERT_TRUE(wait_for_samples(*log, 4096));
  EXPECT_TRUE(dev->is_alive());
  dev->stop();
  const std::size_t at_stop = log->count();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(log->count(), at_stop);
  {
    std::lock_guard guard(log->lock);
    ASSERT_EQ(log->first.size(), 4096u);
    const Complex expected[] = {{0.5f, 0.0f}, {0.0f, 0.5f}, {-0.5f, 0.0f}, {0.0f, -0.5f}};
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_NEAR(log->first[i].real(), expected[i % 4].real(), 1e-5) << i;
      EXPECT_NEAR(log->first[i].imag(), expected[i % 4].imag(), 1e-5) << i;
    }
  }
  EXPECT_TRUE(dev->is_alive()) << "not streaming: nothing to ask";
  dev.reset();
  EXPECT_TRUE(sim.new_calls().ends_with("airspy_stop_rx()\nairspy_close()\n")) << sim.new_calls();
  EXPECT_EQ(log.use_count(), 1) << "the sink is released once the handle is closed";
}

// A driver whose stop or close never returns: the call is given up after the limit, the
// receiver refuses to start again and its handle is never touched again. The sink (and the
// ring behind it) is let go at once; the hung call keeps only the slot its stream still
// calls back into, and what arrives there is dropped.
TEST(AirspyDevice, HungStopOrCloseIsGivenUpWithItsSink) {
  for (const bool stop_hangs : {true, false}) {
    const std::string call = stop_hangs ? "airspy_stop_rx" : "airspy_close";
    SimAirspy sim(std::string("samplerates=2500000;transfer=1024;version=Stuck;") +
                  (stop_hangs ? "stop_hangs=1" : "close_hangs=1"));
    auto dev = sim.opened();
    ASSERT_TRUE(dev);
    auto log = std::make_shared<SinkLog>();
    ASSERT_TRUE(dev->start(log->sink(log)).has_value());
    ASSERT_TRUE(wait_for_samples(*log, 1024));

    tarnvik::test::capture_stderr();
    std::promise<std::optional<std::string>> returned;
    std::thread([&dev, &returned, stop_hangs] {
      dev->stop();
      std::optional<std::string> refusal;
      if (stop_hangs) {
        auto again = dev->start([](std::span<const Complex>) {});
        refusal = again ? "started again" : again.error();
      }
      dev.reset();
      returned.set_value(refusal);
    }).detach();
    auto done = returned.get_future();
    ASSERT_EQ(done.wait_for(test::PATIENCE), std::future_status::ready) << call;
    if (stop_hangs) {
      EXPECT_EQ(done.get(),
                "Airspy: stopped answering (airspy_stop_rx did not return within 1.5 s) \u2013 "
                "unplug it and plug it in again");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              stop_hangs ? "ERROR Airspy: airspy_stop_rx did not return within 1.5 s \u2013 "
                           "receiver given up\nAirspy: airspy_close waits for the call still "
                           "inside the driver (handle kept)\n"
                         : "ERROR Airspy: airspy_close did not return within 1.5 s \u2013 "
                           "receiver given up (handle leaked)\n");
    const std::string calls = sim.new_calls();
    EXPECT_TRUE(calls.ends_with(call + "() hangs\n")) << calls;
    // A handle inside a hung stop is not closed while the stop is inside the driver; a hung
    // close is not repeated.
    EXPECT_EQ(has(calls, "airspy_close()\n"), !stop_hangs) << calls;
    EXPECT_EQ(log.use_count(), 1) << call << ": the sink is let go at the give-up";
    const std::size_t at_give_up = log->count();

    // The call returns at last; a hung close then calls back once more before it frees the
    // handle, into the emptied slot.
    const std::size_t users = sim.library_users();
    sim.configure("samplerates=2500000;late_callback=1");
    for (int i = 0; i < 12000 && sim.library_users() == users; ++i)
      std::this_thread::sleep_for(5ms);
    EXPECT_LT(sim.library_users(), users) << call << ": the hung call returned";
    // Either way the handle is closed once the hung call is back, calling back once more.
    EXPECT_TRUE(has(sim.calls(), "late callback\n")) << sim.calls();
    EXPECT_EQ(log->count(), at_give_up) << call << ": nothing reaches a let-go sink";
  }
}

// Start and Stop tried again and again on a receiver whose stop never returns: each
// give-up lets its sample ring go at once, while the stream of the hung call goes on
// calling back into the emptied slot (under the sanitizers: without touching a freed ring
// and without a race with the release).
TEST(AirspyDevice, EveryGiveUpLetsItsRingGo) {
  // As many receivers as the list takes: one held inside a hung stop is not opened again.
  constexpr int RECEIVERS = 8;
  std::string serials = "serials=";
  for (int i = 1; i <= RECEIVERS; ++i) serials += fmt::format("{}{:X}", i > 1 ? "," : "", i);
  SimAirspy sim(serials + ";samplerates=250000;transfer=256;version=Stuck;stop_hangs=1");
  std::vector<std::weak_ptr<SampleFifo>> rings;
  tarnvik::test::capture_stderr();
  for (int i = 0; i < RECEIVERS; ++i) {
    auto dev = sim.opened(fmt::format("{:X}", i + 1));
    ASSERT_TRUE(dev);
    auto ring = std::make_shared<SampleFifo>(250'000);
    rings.push_back(ring);
    ASSERT_TRUE(dev->start([ring](std::span<const Complex> run) { ring->push(run); }));
    {
      std::unique_lock guard(ring->lock);
      ASSERT_TRUE(ring->data_ready.wait_for(guard, 60s, [&] { return ring->write_pos > 0; }));
    }
    ring.reset();  // the measuring loop's own share
    dev->stop();
    EXPECT_TRUE(rings.back().expired()) << "give-up " << i + 1;
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  std::size_t given_up = 0;
  for (auto at = errors.find("receiver given up"); at != std::string::npos;
       at = errors.find("receiver given up", at + 1)) {
    ++given_up;
  }
  EXPECT_EQ(given_up, std::size_t{RECEIVERS}) << errors;

  EXPECT_GE(sim.library_users(), std::size_t{RECEIVERS}) << "each hung stop holds the driver";
  sim.configure(serials + ";samplerates=250000");  // the hung stops return
  for (int i = 0; i < 12000 && sim.library_users() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(sim.library_users(), 0u) << "every hung stop returned";
}

// A driver that calls the sample callback once more after airspy_stop_rx returned (here:
// from airspy_close): the sink is still alive and takes the samples.
TEST(AirspyDevice, ACallbackAfterStopReachesALiveSink) {
  SimAirspy sim("samplerates=2500000;transfer=1024;late_callback=1");
  auto dev = sim.opened();
  ASSERT_TRUE(dev);
  auto log = std::make_shared<SinkLog>();
  ASSERT_TRUE(dev->start(log->sink(log)).has_value());
  ASSERT_TRUE(wait_for_samples(*log, 1024));
  dev->stop();
  const std::size_t at_stop = log->count();
  dev.reset();
  EXPECT_TRUE(sim.new_calls().ends_with("airspy_close()\nlate callback\n")) << sim.new_calls();
  EXPECT_EQ(log->count(), at_stop + 16);
  EXPECT_EQ(log.use_count(), 1);
}

TEST(AirspyDevice, AliveWhileTheStreamLasts) {
  for (const char* variant : {"sim_airspy", "sim_airspy_minimal"}) {
    SimAirspy sim("transfer=1024", variant);
    auto dev = sim.opened();
    ASSERT_TRUE(dev);
    auto log = std::make_shared<SinkLog>();
    ASSERT_TRUE(dev->start(log->sink(log)).has_value());
    ASSERT_TRUE(wait_for_samples(*log, 0)) << variant;
    EXPECT_TRUE(dev->is_alive()) << variant;
    // The stream dies: no more callbacks.
    sim.configure("transfer=1024;stream_ends=1");
    for (int i = 0; i < 12000 && !has(sim.calls(), "stream ended\n"); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(has(sim.calls(), "stream ended\n")) << variant;
    const std::size_t seen = log->count();
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(log->count(), seen) << variant << ": the stream goes on";
    const bool can_tell = std::string(variant) == "sim_airspy";
    EXPECT_EQ(dev->is_alive(), !can_tell) << variant;
  }
}

TEST(AirspyDevice, FailedStartIsRecoveredByOneReopen) {
  SimAirspy sim("serials=1A2B;start_result=-1;start_calls=1");
  auto dev = sim.opened(SERIAL);
  ASSERT_TRUE(dev);
  DeviceOptions o;
  o.gain_index = 9;
  dev->apply_options(o);
  ASSERT_TRUE(dev->set_sample_rate(2.5e6).has_value());
  ASSERT_TRUE(dev->set_frequency(1537.725e6));
  auto log = std::make_shared<SinkLog>();

  tarnvik::test::capture_stderr();
  const auto t0 = std::chrono::steady_clock::now();
  auto started = dev->start(log->sink(log));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Airspy start failed (-1) – reopening\nAirspy reopened after a failed restart\n");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_GE(took, 150ms);
  EXPECT_TRUE(wait_for_samples(*log, 0));
  EXPECT_EQ(dev->sample_rate(), 2.5e6);
  // Rate, options and frequency restored on the new handle, opened by serial again.
  EXPECT_TRUE(sim.new_calls().ends_with(
      "airspy_start_rx()\nairspy_close()\nairspy_open_sn(0000000000001A2B)\n"
      "airspy_set_sample_type(0)\nairspy_set_samplerate(2500000)\n"
      "airspy_set_linearity_gain(9)\nairspy_set_rf_bias(0)\nairspy_set_packing(0)\n"
      "airspy_set_freq(1537725000)\nairspy_start_rx()\n"))
      << sim.new_calls();
}

TEST(AirspyDevice, StartFailures) {
  {
    // Refused again after the reopen: the second code.
    SimAirspy sim("start_result=-5;start_calls=1,2");
    auto dev = sim.opened();
    ASSERT_TRUE(dev);
    auto log = std::make_shared<SinkLog>();
    tarnvik::test::capture_stderr();
    auto started = dev->start(log->sink(log));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "Airspy: start failed (-5)");
  }
  {
    // The reopen fails twice: the first code, and the device goes on without a handle.
    SimAirspy sim("start_result=-1000;start_calls=1;open_result=-6;open_calls=2,3,4,5");
    auto dev = sim.opened();
    ASSERT_TRUE(dev);
    auto log = std::make_shared<SinkLog>();
    tarnvik::test::capture_stderr();
    auto started = dev->start(log->sink(log));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Airspy start failed (-1000) – reopening\n");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "Airspy: start failed (-1000)");
    EXPECT_EQ(sim.new_calls(), "airspy_start_rx()\nairspy_close()\nairspy_open()\nairspy_open()\n");
    EXPECT_FALSE(dev->set_frequency(1537.1e6));
    dev->apply_options(DeviceOptions{});
    EXPECT_TRUE(dev->is_alive());
    EXPECT_EQ(log.use_count(), 2) << "the sink is kept for the next start";

    // The next start counts as -1000 and reopens (open calls 4 and 5 fail too).
    tarnvik::test::capture_stderr();
    started = dev->start(log->sink(log));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "Airspy: start failed (-1000)");

    // Once a reopen succeeds, the frequency and options asked for meanwhile are restored.
    tarnvik::test::capture_stderr();
    started = dev->start(log->sink(log));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(sim.calls().ends_with("airspy_set_freq(1537100000)\nairspy_start_rx()\n"))
        << sim.calls();
  }
}

TEST(AirspyDevice, RateChangeWhileStreaming) {
  struct Case {
    std::string what;
    std::string settings;
    double rate;
    std::optional<std::string> error;
    std::string stderr_text;
    double rate_after;
    bool streams_after;
  };
  const Case cases[] = {
      {"accepted", "", 2.5e6, std::nullopt,
       "Airspy: rate set to 2500000 S/s while streaming – stream restarted\n", 2.5e6, true},
      {"refused once, recovered by a reopen", "rate_result=-1;rate_calls=2", 2.5e6, std::nullopt,
       "Airspy reopened after a failed restart\n"
       "Airspy: rate set to 2500000 S/s while streaming – stream restarted\n",
       2.5e6, true},
      {"not offered: the stream goes on at the old rate", "", 3e6,
       "Airspy: rate 3000000 not supported", "", 10e6, true},
      {"restart refused", "start_result=-3;start_calls=2", 2.5e6,
       "Airspy: restarting the stream after the rate change failed (-3)",
       "ERROR Airspy: restarting the stream after the rate change failed (-3)\n", 2.5e6, false},
  };
  for (const auto& c : cases) {
    SimAirspy sim("transfer=2048;" + c.settings);
    auto dev = sim.opened();
    ASSERT_TRUE(dev) << c.what;
    ASSERT_TRUE(dev->set_frequency(1537.1e6));
    auto log = std::make_shared<SinkLog>();
    ASSERT_TRUE(dev->start(log->sink(log)).has_value()) << c.what;
    ASSERT_TRUE(wait_for_samples(*log, 0)) << c.what;

    tarnvik::test::capture_stderr();
    auto result = dev->set_sample_rate(c.rate);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.what;
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    }
    EXPECT_EQ(dev->sample_rate(), c.rate_after) << c.what;
    const std::size_t before = log->count();
    if (c.streams_after) {
      EXPECT_TRUE(wait_for_samples(*log, before)) << c.what;
    } else {
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(log->count(), before) << c.what << ": the stream goes on";
    }
  }
}

// A rate refused while not streaming: a listed one is worth a reopen, and a failed reopen
// keeps the old rate.
TEST(AirspyDevice, RateRefusedWhileIdle) {
  {
    SimAirspy sim("rate_result=-1;rate_calls=2,3;open_result=-1000;open_calls=2,3");
    auto dev = sim.opened();
    ASSERT_TRUE(dev);
    auto result = dev->set_sample_rate(2.5e6);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Airspy: rate 2500000 not supported");
    EXPECT_EQ(dev->sample_rate(), 10e6);
    EXPECT_EQ(sim.new_calls(),
              "airspy_set_samplerate(2500000)\nairspy_close()\nairspy_open()\nairspy_open()\n");
  }
  {
    SimAirspy sim("rate_result=-1;rate_calls=2");
    auto dev = sim.opened();
    ASSERT_TRUE(dev);
    tarnvik::test::capture_stderr();
    EXPECT_TRUE(dev->set_sample_rate(2.5e6).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Airspy reopened after a failed restart\n");
    EXPECT_EQ(dev->sample_rate(), 2.5e6);
  }
}

// Without airspy_open_sn the receiver is opened, and reopened, as the first one.
TEST(AirspyDevice, LibraryWithoutOpenBySerial) {
  SimAirspy sim("serials=1A2B;start_result=-1;start_calls=1", "sim_airspy_no_open_sn");
  auto dev = sim.opened("+1a2b");
  ASSERT_TRUE(dev);
  EXPECT_TRUE(has(sim.calls(), "\nairspy_open()\n"));
  auto log = std::make_shared<SinkLog>();
  tarnvik::test::capture_stderr();
  ASSERT_TRUE(dev->start(log->sink(log)).has_value());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(sim.new_calls(), "airspy_close()\nairspy_open()\n")) << sim.new_calls();
  EXPECT_FALSE(has(sim.calls(), "open_sn"));
}

}  // namespace
}  // namespace tarnvik
