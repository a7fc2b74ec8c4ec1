/*
 * Tests the SDRplay device wrapper against a simulated API library that the real loader opens from
 * a private copy, checking what the wrapper hands to each API call rather than what it returns
 * alone. Each case sets up the simulated library with a settings string, opens a device through
 * open or open_sdrplay_device, acts on it, then reads back the library's call log, its view of the
 * selected device's records and its exported counters. The fixture keeps one loaded copy per test
 * unless a test loads another, so those counters add up across the cases of one test. The cases
 * cover selecting by id, per-model values and clamps, when Update and Init are sent, retries, and
 * what happens to the sink and the device when the API calls back late or never returns.
 */
#include "devices/sdrplay/sdrplay_device.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "devices/device_gone.hpp"
#include "devices/open_device.hpp"
#include "devices/sdrplay/sdrplay_bounded_call.hpp"
#include "sim/stand_ins.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;
using test::install_stand_in;
using test::ScopedEnv;
using test::StandIn;
using test::TempDir;

// The real loader on a private copy of the stand-in API.
class SdrplayDevice : public testing::Test {
 protected:
  // Every test starts on the default simulated library; StartIsTriedThreeTimes loads further
  // copies, some of another library, on top of it.
  void SetUp() override { load("sim_sdrplay_api"); }

  // Every load gets a copy of its own: a loaded library must never be overwritten.
  void load(const char* stand_in) {
    // The load counter is part of the path, so loading the same library name twice still lands in
    // a fresh directory, for example 0/sim_sdrplay_api and then 1/sim_sdrplay_api.
    path_ = install_stand_in(
        stand_in, dir_.path() / std::to_string(loads_++) / stand_in / "libsdrplay_api.so.3");
    // emplace drops any previous handle, so configure, calls, symbol and the counters from here on
    // belong to the newest copy.
    sim_.emplace(path_);
    // The loader's output is captured only to keep it out of the test log; the captured text is
    // thrown away on the next line.
    tarnvik::test::capture_stderr();  // the "loaded from" line
    auto api = lookup_sdrplay_api({path_.string()});
    testing::internal::GetCapturedStderr();
    // A failed ASSERT here returns only from load, and the caller then goes on with api_
    // unchanged.
    ASSERT_TRUE(api.has_value()) << api.error();
    api_ = *api;
  }

  // Each open first configures the simulated library, which also clears its call log, so calls()
  // afterwards shows only what this open and the steps after it sent. On failure a non-fatal
  // failure is recorded and nullptr comes back, which is why callers follow with
  // ASSERT_TRUE(device).
  std::unique_ptr<SdrPlayDevice> open(const std::string& settings, const std::string& id) {
    sim_->configure(settings);
    auto device = open_sdrplay_device(api_, id);
    EXPECT_TRUE(device.has_value()) << device.error();
    return device ? std::move(*device) : nullptr;
  }

  // One setting of the last selected RSP as the stand-in API reads it from its records,
  // by the vendor's offsets: what a real RSP would be set to.
  std::string api_sees(const std::string& key) const {
    // With no such symbol the view is empty, the loop below never runs, and the test gets a
    // failure instead of a crash.
    auto view = reinterpret_cast<const char* (*)()>(sim_->symbol("tarnvik_sim_sdrplay_view"));
    std::istringstream fields(view ? view() : "");
    std::string field;
    while (fields >> field) {
      // The match is on "key=" at the start of a whole field, so key "rf" finds "rf=1537000000"
      // but never "a.rf=0".
      if (field.starts_with(key + "=")) return field.substr(key.size() + 1);
    }
    ADD_FAILURE() << "the stand-in shows no " << key;
    return {};
  }

  // A counter the stand-in API exports.
  std::function<unsigned long()> stand_in_counter(const char* name) const {
    // If the library exports no such counter, the returned function gives ~0UL, so a loop that
    // waits for the counter to reach a value ends at once and a check for zero fails, instead of
    // the test hanging.
    auto counter = reinterpret_cast<unsigned long (*)()>(sim_->symbol(name));
    EXPECT_NE(counter, nullptr) << name;
    return [counter] { return counter != nullptr ? counter() : ~0UL; };
  }

  // The logged calls whose text begins with `prefix`, one per line.
  std::string calls(const std::string& prefix) const {
    std::istringstream all(sim_->calls());
    std::string line;
    std::string picked;
    // Lines keep their log order and each ends in a newline; no match gives an empty string, which
    // the tests compare against "" to mean the call was never made.
    while (std::getline(all, line)) {
      if (line.starts_with(prefix)) picked += line + "\n";
    }
    return picked;
  }

  // Owns the directory the library copies are written to for the length of the test.
  TempDir dir_;
  int loads_ = 0;
  std::filesystem::path path_;
  std::optional<StandIn> sim_;
  // The loaded API every device in the test is opened with.
  std::shared_ptr<const SdrplayApi> api_;
};

// The id is a serial with an optional suffix after its last colon. From the table, only hw=3 takes
// the second tuner and is selected in mode 1, while the other models are selected in mode 0 on
// tuner 1.
TEST_F(SdrplayDevice, ChoosesTheRspAndTunerTheIdNames) {
  struct Case {
    const char* settings;
    const char* id;
    const char* selected;  // the record handed to sdrplay_api_SelectDevice
    const char* name;
    sdrplay_api_TunerSelectT tuner;
  };
  // Worked example from the fifth case: "a:T2:T2" splits at the last colon into serial "a:T2" and
  // suffix T2, so the second attached serial is never chosen.
  const Case cases[] = {
      {"serials=9,1234;hw=1,3", "1234:T2", "1234, tuner 2, mode 1",
       "SDRplay RSPduo · SN 1234 · Tuner 2", sdrplay_api_Tuner_B},
      {"serials=1234;hw=3", "1234", "1234, tuner 1, mode 1", "SDRplay RSPduo · SN 1234 · Tuner 1",
       sdrplay_api_Tuner_A},
      // Only an RSPduo has a second tuner; the suffix is ignored on other models.
      {"serials=1234;hw=2", "1234:T2", "1234, tuner 1, mode 0", "SDRplay RSP2 · SN 1234",
       sdrplay_api_Tuner_A},
      // Anything but exactly T2 after the last colon belongs to the serial.
      {"serials=1234,1234:X9;hw=1,4", "1234:X9", "1234:X9, tuner 1, mode 0",
       "SDRplay RSPdx · SN 1234:X9", sdrplay_api_Tuner_A},
      // Split at the last colon.
      {"serials=a:T2,b;hw=3,1", "a:T2:T2", "a:T2, tuner 2, mode 1",
       "SDRplay RSPduo · SN a:T2 · Tuner 2", sdrplay_api_Tuner_B},
      // An empty id, or a serial that is not attached, opens the first RSP.
      {"serials=7,8;hw=255,6", "", "7, tuner 1, mode 0", "SDRplay RSP1A · SN 7",
       sdrplay_api_Tuner_A},
      {"serials=7,8;hw=6,1", "gone", "7, tuner 1, mode 0", "SDRplay RSP1B · SN 7",
       sdrplay_api_Tuner_A},
      {"serials=5;hw=7", "5", "5, tuner 1, mode 0", "SDRplay RSPdx-R2 · SN 5", sdrplay_api_Tuner_A},
      {"serials=5;hw=9", "5", "5, tuner 1, mode 0", "SDRplay RSP · SN 5", sdrplay_api_Tuner_A},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " / " + c.id);
    // The device from the previous case is destroyed when it goes out of scope at the end of each
    // iteration, before the next open configures the library again.
    auto device = open(c.settings, c.id);
    ASSERT_TRUE(device);
    // Exactly one SelectDevice line is expected, so an open that selected twice or tried another
    // record would fail here.
    EXPECT_EQ(calls("sdrplay_api_SelectDevice"),
              fmt::format("sdrplay_api_SelectDevice({})\n", c.selected));
    EXPECT_EQ(device->name(), c.name);
    EXPECT_EQ(device->tuner(), c.tuner);
    EXPECT_EQ(device->kind(), DeviceKind::SdrPlay);
  }
}

TEST_F(SdrplayDevice, StartValuesInTheTunersChannel) {
  auto device = open("serials=1234;hw=3", "1234:T2");
  ASSERT_TRUE(device);
  // Unprefixed keys are the selected tuner's channel, here channel B because the id asks for tuner
  // 2.
  const std::pair<const char*, const char*> start_values[] = {
      {"if", "0"},         {"lo", "1"},     {"min_gr", "20"},  {"rf", "100000000"},
      {"bw", "5000"},      {"agc", "0"},    {"dc", "1"},       {"iq", "1"},
      {"decimation", "0"}, {"factor", "1"}, {"fs", "6000000"},
  };
  for (const auto& [key, value] : start_values) EXPECT_EQ(api_sees(key), value) << key;
  EXPECT_EQ(device->sample_rate(), 6'000'000.0);

  // Tuner 2 of the RSPduo writes channel B and leaves channel A alone.
  device->set_frequency(1537e6);
  // 1537e6 Hz is written as the whole number 1537000000.
  EXPECT_EQ(api_sees("rf"), "1537000000");
  EXPECT_EQ(api_sees("a.rf"), "0");
}

TEST_F(SdrplayDevice, FixedAnswersPerModel) {
  struct Case {
    int hw;
    std::size_t gains;
    double lowest;
  };
  // The gain count per model is the number of LNA states, named "LNA 0" to "LNA n-1"; hw=0 and
  // hw=255 both give 10, the same as the other ten-step models.
  for (const Case c :
       {Case{1, 4, 10e3}, Case{2, 9, 1e3}, Case{3, 10, 1e3}, Case{4, 27, 1e3}, Case{5, 10, 1e3},
        Case{6, 10, 1e3}, Case{7, 27, 1e3}, Case{255, 10, 1e3}, Case{0, 10, 1e3}}) {
    SCOPED_TRACE(c.hw);
    auto device = open(fmt::format("hw={}", c.hw), "");
    ASSERT_TRUE(device);
    const auto gains = device->gains();
    ASSERT_EQ(gains.size(), c.gains);
    EXPECT_EQ(gains.front(), "LNA 0");
    EXPECT_EQ(gains.back(), fmt::format("LNA {}", c.gains - 1));
    // Only hw=1 differs in its lower bound, 10 kHz against 1 kHz; every model tops out at 2 GHz.
    EXPECT_EQ(device->frequency_range(), std::make_pair(c.lowest, 2e9));
  }
  // The empty settings string opens the simulated library's default model; these answers are the
  // same whatever model is open.
  auto device = open("", "");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->sample_rates(),
            (std::vector<double>{10e6, 8e6, 6e6, 5e6, 4e6, 3e6, 2.4e6, 2e6}));
  EXPECT_EQ(device->settle_time(), 0.02);
  EXPECT_TRUE(device->fixed_flag_a());
  EXPECT_FALSE(device->fixed_flag_b());
  EXPECT_TRUE(device->is_alive());
}

TEST_F(SdrplayDevice, OpeningFailures) {
  struct Case {
    const char* settings;
    std::string error;
    bool released;
  };
  // released is true only for the failures that happen after the select succeeded, the parameter
  // request cases; a failed select has nothing to release.
  const Case cases[] = {
      {"count=0", "SDRplay: no RSP found (connected? in use by another program?)", false},
      {"hw=2;select_result=1",
       "SDRplay RSP2: open failed – sdrplay_api_Fail (1) – in use by another program?", false},
      {"hw=3;select_result=40",
       "SDRplay RSPduo: open failed – error 40 – in use by another program?", false},
      {"params_result=1", "SDRplay: no device parameters – sdrplay_api_Fail (1)", true},
      // A success that leaves a record out names what is missing.
      {"params_missing=all", "SDRplay: no device parameters – the API gave no parameter record",
       true},
      {"params_missing=dev",
       "SDRplay: no device parameters – the API gave no device settings (devParams)", true},
      {"params_missing=a",
       "SDRplay: no device parameters – the API gave no tuner settings (rxChannelA)", true},
  };
  const auto handles = stand_in_counter("tarnvik_sim_open_handles");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // exclusive=1 makes a leftover selection from a failed open show up as a refused open at the
    // end of the case.
    sim_->configure(std::string(c.settings) + ";exclusive=1");
    auto device = open_sdrplay_device(api_, "");
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error(), c.error);
    EXPECT_EQ(calls("sdrplay_api_ReleaseDevice"),
              c.released ? "sdrplay_api_ReleaseDevice(SIM0001)\n" : "");
    // Only the select failures are checked for ending on the unlock, since the lock is held around
    // the select.
    if (std::string(c.settings).find("select_result") != std::string::npos) {
      EXPECT_TRUE(sim_->calls().ends_with("sdrplay_api_UnlockDeviceApi()\n"))
          << "the device API is unlocked after a failed select";
    }
    // Zero open handles means the failed open left nothing selected in the library.
    EXPECT_EQ(handles(), 0u);
    // The stand-in refuses to select an RSP that is still selected.
    sim_->configure("exclusive=1");
    // The returned device is a temporary, so it is destroyed and released at the end of this
    // statement, before the next case configures the library.
    EXPECT_TRUE(open_sdrplay_device(api_, "").has_value());
  }
}

TEST_F(SdrplayDevice, SampleRateClampAndBandwidth) {
  struct Case {
    double requested;
    double rate;
    int bandwidth;
  };
  // From the table: requests below 2 MHz, and NaN, become 2 MHz; above 10.66 MHz they become 10.66
  // MHz; the bandwidth is 1536 up to 5,499,999, 5000 at 5.5 MHz, 6000 at 6.5 MHz, 7000 from 7.5
  // MHz up to at least 8,499,999, and 8000 from 9 MHz.
  const Case cases[] = {
      {1'000'000, 2'000'000, 1536}, {5'499'999, 5'499'999, 1536},   {5'500'000, 5'500'000, 5000},
      {6'500'000, 6'500'000, 6000}, {7'500'000, 7'500'000, 7000},   {8'499'999, 8'499'999, 7000},
      {9'000'000, 9'000'000, 8000}, {12'000'000, 10'660'000, 8000}, {std::nan(""), 2'000'000, 1536},
  };
  auto device = open("stream=off", "");
  ASSERT_TRUE(device);
  // The same device takes every case in turn, so each rate is set over the previous one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    ASSERT_TRUE(device->set_sample_rate(c.requested).has_value());
    EXPECT_EQ(device->sample_rate(), c.rate);
    EXPECT_EQ(api_sees("fs"), fmt::format("{}", c.rate));
    EXPECT_EQ(api_sees("bw"), std::to_string(c.bandwidth));
  }

  ASSERT_TRUE(device->start([](std::span<const Complex>) {}).has_value());
  auto refused = device->set_sample_rate(6'000'000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "SDRplay: stop the receiver before changing the sample rate");
  // The last table case, NaN, left the rate at 2 MHz, so the refused change keeps exactly that
  // value in the device and in the records.
  EXPECT_EQ(device->sample_rate(), 2'000'000);
  EXPECT_EQ(api_sees("fs"), "2000000");
  EXPECT_EQ(calls("sdrplay_api_Update"), "") << "a rate change is never announced";

  device->stop();
  // After stop the same change that was refused while running is accepted.
  EXPECT_TRUE(device->set_sample_rate(6'000'000).has_value());
}

TEST_F(SdrplayDevice, GainClampsAndCommonFields) {
  struct Case {
    int hw;
    std::int32_t lna_state;
    std::int32_t if_gain_reduction;
    int lna_written;
    int gr_written;
  };
  // The LNA state is clamped to the model's gain count minus one: hw=1 has 4 steps, so 12 becomes
  // 3, and hw=4 has 27, so 30 becomes 26. A negative state becomes 0. The IF gain reduction is
  // held between 20 and 59, so 5 becomes 20 and 70 becomes 59.
  const Case cases[] = {
      {1, 12, 40, 3, 40}, {4, 12, 40, 12, 40}, {4, 30, 40, 26, 40}, {2, -1, 40, 0, 40},
      {1, 2, 5, 2, 20},   {1, 2, 70, 2, 59},   {255, 9, 20, 9, 20}, {255, 10, 59, 9, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("hw {} lna {} if {}", c.hw, c.lna_state, c.if_gain_reduction));
    auto device = open(fmt::format("hw={}", c.hw), "");
    ASSERT_TRUE(device);
    DeviceOptions options;
    options.lna_state = c.lna_state;
    options.if_gain_reduction = c.if_gain_reduction;
    options.gain_index = 99;  // not read by this family
    // Default options leave AGC off and the set point at -30 for every model in the table.
    device->apply_options(options);
    EXPECT_EQ(api_sees("lna"), std::to_string(c.lna_written));
    EXPECT_EQ(api_sees("gr"), std::to_string(c.gr_written));
    EXPECT_EQ(api_sees("agc"), "0");
    EXPECT_EQ(api_sees("set_point"), "-30");
  }

  auto device = open("hw=1", "");
  ASSERT_TRUE(device);
  DeviceOptions options;
  options.agc = true;
  options.ppm = -7;
  device->apply_options(options);
  // With agc on, the records hold 2, not 1; the ppm value is written as given.
  EXPECT_EQ(api_sees("agc"), "2");
  EXPECT_EQ(api_sees("ppm"), "-7");
}

TEST_F(SdrplayDevice, BiasAndAntennaPerModel) {
  {
    // RSP2: antennas A (5) and B (6), or the AM port (1) from 2 on.
    struct Case {
      std::uint8_t antenna;
      const char* port;
      const char* antenna_sel;
    };
    auto device = open("hw=2", "");
    ASSERT_TRUE(device);
    // The bias tee is switched on for even antennas and off for odd ones, so both states are
    // checked on the same device. From the table, antenna 2 and anything above it, such as 200,
    // pick the AM port, with the antenna field left at 5.
    for (const Case c :
         {Case{0, "0", "5"}, Case{1, "0", "6"}, Case{2, "1", "5"}, Case{200, "1", "5"}}) {
      SCOPED_TRACE(static_cast<int>(c.antenna));
      DeviceOptions options;
      options.antenna = c.antenna;
      options.bias_tee = c.antenna % 2 == 0;
      device->apply_options(options);
      EXPECT_EQ(api_sees("rsp2.am_port"), c.port);
      EXPECT_EQ(api_sees("rsp2.antenna"), c.antenna_sel);
      EXPECT_EQ(api_sees("rsp2.bias"), options.bias_tee ? "1" : "0");
    }
  }
  {
    auto device = open("hw=3", "");
    ASSERT_TRUE(device);
    DeviceOptions options;
    options.antenna = 2;
    options.bias_tee = true;
    device->apply_options(options);
    // On hw=3, antenna 2 picks the AM port, and going back to antenna 0 clears it on the same
    // device.
    EXPECT_EQ(api_sees("duo.am_port"), "1");
    EXPECT_EQ(api_sees("duo.bias"), "1");
    options.antenna = 0;
    device->apply_options(options);
    EXPECT_EQ(api_sees("duo.am_port"), "0");
  }
  for (int hw : {4, 7}) {
    auto device = open(fmt::format("hw={}", hw), "");
    ASSERT_TRUE(device);
    DeviceOptions options;
    options.antenna = 9;
    options.bias_tee = true;
    device->apply_options(options);
    // On hw=4 and hw=7 antenna 9 is written as 2, while 1 is written as 1.
    EXPECT_EQ(api_sees("dx.antenna"), "2");
    EXPECT_EQ(api_sees("dx.bias"), "1");
    options.antenna = 1;
    device->apply_options(options);
    EXPECT_EQ(api_sees("dx.antenna"), "1");
  }
  // hw=6 and hw=255 share the same bias field.
  for (int hw : {6, 255}) {
    auto device = open(fmt::format("hw={}", hw), "");
    ASSERT_TRUE(device);
    DeviceOptions options;
    options.bias_tee = true;
    device->apply_options(options);
    EXPECT_EQ(api_sees("rsp1a.bias"), "1");
  }
}

// Before sdrplay_api_Init only the records change; after it every change is announced.
TEST_F(SdrplayDevice, UpdatesOnlyOnceStreaming) {
  struct Case {
    const char* settings;
    const char* id;
    // From the table, hw=1 and hw=5 send no model-specific update, and on hw=3 the flags differ
    // between tuner 1 and tuner 2.
    const char* model_update;  // after the gain update; empty: none
  };
  const Case cases[] = {
      {"serials=S;hw=1", "S", ""},
      {"serials=S;hw=5", "S", ""},
      {"serials=S;hw=2", "S", "sdrplay_api_Update(S, 1, 0x380, 0x0)\n"},
      {"serials=S;hw=3", "S", "sdrplay_api_Update(S, 1, 0x18000000, 0x0)\n"},
      {"serials=S;hw=3", "S:T2", "sdrplay_api_Update(S, 2, 0x8000000, 0x0)\n"},
      {"serials=S;hw=4", "S", "sdrplay_api_Update(S, 1, 0x0, 0x6)\n"},
      {"serials=S;hw=7", "S", "sdrplay_api_Update(S, 1, 0x0, 0x6)\n"},
      {"serials=S;hw=6", "S", "sdrplay_api_Update(S, 1, 0x10, 0x0)\n"},
      {"serials=S;hw=255", "S", "sdrplay_api_Update(S, 1, 0x10, 0x0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " " + c.id);
    auto device = open(std::string(c.settings) + ";stream=off", c.id);
    ASSERT_TRUE(device);
    // The tuner number in the expected Update lines comes from the device, so the tuner-2 case
    // expects 2.
    const std::string tuner = device->tuner() == sdrplay_api_Tuner_B ? "2" : "1";
    DeviceOptions options;
    device->apply_options(options);
    EXPECT_TRUE(device->set_frequency(1537.6e6));
    // Before start, options and a retune only change the records: neither Update nor Init is in
    // the log.
    EXPECT_EQ(calls("sdrplay_api_Update") + calls("sdrplay_api_Init"), "");

    ASSERT_TRUE(device->start([](std::span<const Complex>) {}).has_value());
    EXPECT_EQ(calls("sdrplay_api_Init"), "sdrplay_api_Init(S)\n");
    options.bias_tee = true;
    device->apply_options(options);
    EXPECT_TRUE(device->set_frequency(1541.45e6));
    EXPECT_EQ(api_sees("rf"), "1541450000");
    // After start the expected order is the gain update, then the model's own update if it has
    // one, then the frequency update, each as its own Update call.
    EXPECT_EQ(calls("sdrplay_api_Update"),
              fmt::format("sdrplay_api_Update(S, {0}, 0x1008000, 0x0)\n{1}"
                          "sdrplay_api_Update(S, {0}, 0x20000, 0x0)\n",
                          tuner, c.model_update));
  }
}

TEST_F(SdrplayDevice, BusyUpdatesAreRetried) {
  struct Case {
    const char* settings;
    std::size_t calls;
  };
  // busy_updates=N makes the first N Update calls answer busy, so N+1 calls are logged. From the
  // table, the busy results 5 and 6 are retried and 7 is not, and 50 busy answers stop at twenty
  // calls.
  const Case cases[] = {
      {"busy_updates=3", 4},
      {"busy_updates=2;busy_result=5", 3},
      {"busy_updates=1;busy_result=6", 2},
      {"busy_updates=50", 20},  // gives up after twenty attempts
      {"update_result=1", 1},   // other rejections are not retried
      {"busy_updates=2;busy_result=7", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    auto device = open(std::string(c.settings) + ";stream=off", "");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->start([](std::span<const Complex>) {}).has_value());
    // The retune counts as done even when every attempt is rejected.
    EXPECT_TRUE(device->set_frequency(1e9));  // accepted whatever the API answers
    const std::string line = "sdrplay_api_Update(SIM0001, 1, 0x20000, 0x0)\n";
    std::string expected;
    for (std::size_t i = 0; i < c.calls; ++i) expected += line;
    EXPECT_EQ(calls("sdrplay_api_Update"), expected);
  }
}

TEST_F(SdrplayDevice, StartIsTriedThreeTimes) {
  struct Case {
    const char* stand_in;
    const char* settings;
    std::string stderr_lines;
    std::string error;  // empty: started
  };
  // The number in parentheses is the attempt about to be made, so two failures print (2) and (3).
  const std::string again = "SDRplay: start failed (sdrplay_api_Fail (1)) – trying again ";
  // In the second case the newline inside the message becomes U+FFFD, and the leading and trailing
  // space or tab of the message and the function name are dropped. In the third case an empty
  // message stays empty and a missing line number shows as 0. With the library that exports no
  // last-error call, no [API: …] part is added.
  const Case cases[] = {
      {"sim_sdrplay_api", "init_failures=2", again + "(2)\n" + again + "(3)\n", ""},
      {"sim_sdrplay_api",
       "init_failures=3;error_message= USB transfer\nstalled ;error_function=\tstartStream ;"
       "error_line=412",
       again + "(2)\n" + again + "(3)\n",
       "SDRplay: start failed – sdrplay_api_Fail (1) [API: USB transfer\uFFFDstalled – "
       "startStream:412]"},
      {"sim_sdrplay_api", "init_failures=3;init_result=33;error_function=f",
       "SDRplay: start failed (error 33) – trying again (2)\n"
       "SDRplay: start failed (error 33) – trying again (3)\n",
       "SDRplay: start failed – error 33 [API:  – f:0]"},
      {"sim_sdrplay_api", "init_failures=3", again + "(2)\n" + again + "(3)\n",
       "SDRplay: start failed – sdrplay_api_Fail (1)"},
      {"sim_sdrplay_api_no_last_error", "init_failures=3", again + "(2)\n" + again + "(3)\n",
       "SDRplay: start failed – sdrplay_api_Fail (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stand_in) + " " + c.settings);
    // Each case loads a fresh copy, so the third case's counters and settings do not carry into
    // the next, and the last two cases differ only in the library loaded.
    load(c.stand_in);
    auto device = open(std::string(c.settings) + ";stream=off", "");
    ASSERT_TRUE(device);
    // held's use count tells whether the receiver kept a copy of the sink after start.
    auto held = std::make_shared<int>(0);
    tarnvik::test::capture_stderr();
    const auto began = std::chrono::steady_clock::now();
    auto started = device->start([held](std::span<const Complex>) {});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_lines);
    // Two waits of 600 ms between three attempts make at least 1.2 s, even when the third attempt
    // succeeds.
    EXPECT_GE(took, std::chrono::milliseconds(1200)) << "600 ms between attempts";
    // All Init lines here are the same length, so comparing the total size checks that Init was
    // called exactly three times in every case.
    EXPECT_EQ(calls("sdrplay_api_Init").size(),
              3 * std::string("sdrplay_api_Init(SIM0001)\n").size());
    if (c.error.empty()) {
      EXPECT_TRUE(started.has_value()) << started.error();
      EXPECT_EQ(held.use_count(), 2) << "the receiver keeps the sink";
    } else {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), c.error);
      EXPECT_EQ(held.use_count(), 1) << "a failed start drops the sink";
      // Not running: no update is sent, and the rate may still change.
      device->set_frequency(1e9);
      EXPECT_EQ(calls("sdrplay_api_Update"), "");
      EXPECT_TRUE(device->set_sample_rate(2e6).has_value());
    }
  }
}

TEST_F(SdrplayDevice, StreamsTheStandInsSamplesThroughEitherTuner) {
  for (const char* id : {"S", "S:T2"}) {
    SCOPED_TRACE(id);
    // packet=1500 sets the samples per callback and noise=0 leaves only the tone, so the first
    // sample is exact.
    auto device = open("serials=S;hw=3;packet=1500;noise=0;tone_rf=100000000", id);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->set_sample_rate(2e6).has_value());
    device->set_frequency(100e6);  // the tone sits at 0 Hz: I = 300, Q = 0
    struct Seen {
      std::mutex m;
      std::size_t packets = 0;
      std::size_t samples = 0;
      Complex first;
    };
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(device
                    ->start([seen](std::span<const Complex> run) {
                      std::lock_guard g(seen->m);
                      // Only the first packet's first sample is kept, under the same lock the
                      // polling loop takes.
                      if (seen->packets++ == 0) seen->first = run[0];
                      seen->samples += run.size();
                    })
                    .has_value());
    // However slowly a busy machine streams; the limit only turns a hang into a failure.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // The loop polls every 5 ms and stops as soon as ten packets have been counted.
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard g(seen->m);
      if (seen->packets >= 10) break;
    }
    // Stopping before the checks means no callback can change seen while it is read.
    device->stop();
    std::lock_guard g(seen->m);
    EXPECT_GE(seen->packets, 10u);
    EXPECT_EQ(seen->samples, seen->packets * 1500) << "one sink call per packet";
    EXPECT_EQ(seen->first, Complex(300.0f / 32768.0f, 0.0f));
    EXPECT_EQ(seen.use_count(), 1) << "stop drops the sink";
  }
}

// Other events, also ids newer than this program (4 came with API 3.11), are ignored.
TEST_F(SdrplayDevice, PowerOverloadIsAcknowledgedForTheTunerNamed) {
  for (int tuner : {1, 2}) {
    SCOPED_TRACE(tuner);
    auto device = open(
        fmt::format("serials=S;hw=3;stream=off;events=0,2,3,4,99,-1;overload={}", tuner), "S:T2");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->start([](std::span<const Complex>) {}).has_value());
    const std::string ack = fmt::format("sdrplay_api_Update(S, {}, 0x4000000, 0x0)\n", tuner);
    // Polls every 5 ms for up to 60 s, stopping as soon as the one acknowledgement appears.
    for (int i = 0; i < 12000 && calls("sdrplay_api_Update") != ack; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Exactly one Update must appear: the events 0, 2, 3, 4, 99 and -1 must send nothing.
    EXPECT_EQ(calls("sdrplay_api_Update"), ack);
  }
}

// The API may call back after the stream was stopped: a failed Uninit (16, stop pending)
// leaves it streaming, and packets or events may come late after a successful one. Such a
// callback reaches nothing freed (AddressSanitizer sees it), and neither the sink nor the
// released RSP.
TEST_F(SdrplayDevice, CallbacksAfterStopReachNothingFreed) {
  const auto late = stand_in_counter("tarnvik_sim_sdrplay_late_packets");
  unsigned long expected_late = 0;
  // The first case has the Uninit answer 16, so the stream goes on after stop; the second stops
  // normally and still sends late packets.
  for (const char* settings : {"uninit_result=16;late_packets=50", "late_packets=50"}) {
    SCOPED_TRACE(settings);
    auto device = open(settings, "");
    ASSERT_TRUE(device);
    auto delivered = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(device->start([delivered](std::span<const Complex>) { ++*delivered; }).has_value());
    device->stop();
    EXPECT_EQ(delivered.use_count(), 1) << "stop drops the sink";
    const int at_stop = *delivered;
    // The device is destroyed before the late packets are awaited, so they arrive after everything
    // it owned is gone.
    device.reset();
    // The late-packet counter lives in the loaded library and is never reset, so the second case
    // waits for 100 in total.
    expected_late += 50;
    while (late() < expected_late) std::this_thread::yield();
    // No late packet may reach the sink: the count stays where it was at stop.
    EXPECT_EQ(*delivered, at_stop);
    EXPECT_EQ(calls("sdrplay_api_Update"), "") << "the late overload is not acknowledged";
  }
}

// A count beyond what any packet holds is a lost packet, never an allocation of that size
// (AddressSanitizer runs out of memory) or a read past the API's arrays.
TEST_F(SdrplayDevice, ImpossibleSampleCountIsALostPacket) {
  const auto packets = stand_in_counter("tarnvik_sim_sdrplay_packets");
  auto device = open("num_samples=0xFFFFFFFB", "");
  ASSERT_TRUE(device);
  auto delivered = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(device->start([delivered](std::span<const Complex>) { ++*delivered; }).has_value());
  // Counting from here makes sure twenty packets with the impossible count were sent after start.
  const unsigned long before = packets();
  while (packets() < before + 20) std::this_thread::yield();
  device->stop();
  // None of those packets may reach the sink.
  EXPECT_EQ(*delivered, 0);
}

// A call on the retune, stop or close path that does not return gives the RSP up after the
// limit: the caller goes on, no further call is made for that RSP, a give-up while streaming
// ends the stream and raises device_gone, and an opening says the API is busy until the hung
// call has returned.
TEST_F(SdrplayDevice, HungCallGivesTheRspUp) {
  struct Case {
    const char* hang;
    const char* hung_call;  // the last call made for the RSP
    bool gone;
  };
  // A hung Update is on the retune path while streaming, so only that case raises device_gone;
  // Uninit and ReleaseDevice hang on stop and on destruction.
  const Case cases[] = {
      {"Update", "sdrplay_api_Update(SIM0001, 1, 0x20000, 0x0)", true},
      {"Uninit", "sdrplay_api_Uninit(SIM0001)", false},
      {"ReleaseDevice", "sdrplay_api_ReleaseDevice(SIM0001)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hang);
    auto device = open(fmt::format("hang={}", c.hang), "");
    ASSERT_TRUE(device);
    auto sink_share = std::make_shared<int>(0);
    ASSERT_TRUE(device->start([sink_share](std::span<const Complex>) {}).has_value());
    // device_gone is cleared so that only a give-up in this case can set it.
    device_gone().store(false);
    tarnvik::test::capture_stderr();
    // The retune reports success even when its Update hangs and the device is given up.
    EXPECT_TRUE(device->set_frequency(1.5e9));  // the retune
    // After a hung Update the sink is already dropped; when the hang is on stop or release, the
    // stream still holds it at this point.
    EXPECT_EQ(sink_share.use_count(), c.gone ? 1 : 2) << "a given-up stream keeps no sink";
    DeviceOptions options;
    // These calls come after a possible give-up; the log must still end with the hung call, so
    // they send nothing to the API.
    device->apply_options(options);  // what the measuring loop sends before it stops
    device->stop();
    device.reset();
    // Exactly one error line is printed, naming the hung call and the 1.5 s limit.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format("ERROR SDRplay RSP1 · SN SIM0001: sdrplay_api_{} did not return within "
                          "1.5 s – receiver given up (handle leaked)\n",
                          c.hang));
    EXPECT_TRUE(sim_->calls().ends_with(std::string(c.hung_call) + "\n")) << sim_->calls();
    // exchange also clears the flag for the next case.
    EXPECT_EQ(device_gone().exchange(false), c.gone);

    // While the hung call is still running, any open is refused with the busy text.
    auto busy = open_sdrplay_device(api_, "");
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(),
              "SDRplay: the API is still busy with an RSP that stopped answering – restart the "
              "SDRplay service or unplug and replug the RSP");
    sim_->configure("");  // the hung call returns
    while (sdrplay_api_busy()) std::this_thread::yield();
    // After the hung call returns, the same device opens and starts again.
    auto again = open("", "");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->start([](std::span<const Complex>) {}).has_value());
  }
}

// A search, select, parameter request or Init that never returns is given up after its
// limit with a text that says so; the API counts as busy until the call returns, and the
// RSP it selected or started then is let go at once, so the next open selects it again.
TEST_F(SdrplayDevice, ASelectOrInitThatDoesNotReturnIsGivenUp) {
  const struct {
    const char* hang;
    std::string text;
    std::string diagnostic;
  } cases[] = {
      {"GetDevices",
       "SDRplay: did not answer within 5 s while opening – restart the SDRplay service or "
       "unplug and replug the RSP",
       "ERROR SDRplay: sdrplay_api_GetDevices did not return within 5.0 s – API given up\n"},
      {"GetDeviceParams",
       "SDRplay RSP1: stopped answering (sdrplay_api_GetDeviceParams did not return within 5 s) "
       "– restart the SDRplay service or unplug and replug the RSP",
       "ERROR SDRplay RSP1: sdrplay_api_GetDeviceParams did not return within 5.0 s – RSP given "
       "up\n"},
      {"SelectDevice",
       "SDRplay RSP1: did not answer within 1 s while opening – restart the SDRplay service or "
       "unplug and replug the RSP",
       "ERROR SDRplay RSP1: sdrplay_api_SelectDevice did not return within 1.0 s – RSP given "
       "up\n"},
      {"Init",
       "SDRplay RSP1 · SN SIM0001: did not answer within 1 s while opening – restart the "
       "SDRplay service or unplug and replug the RSP",
       "ERROR SDRplay RSP1 · SN SIM0001: sdrplay_api_Init did not return within 1.0 s – "
       "receiver given up (handle leaked)\n"},
  };
  const auto handles = stand_in_counter("tarnvik_sim_open_handles");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hang);
    sim_->configure(fmt::format("hang={};exclusive=1", c.hang));
    tarnvik::test::capture_stderr();
    const auto asked = std::chrono::steady_clock::now();
    auto device = open_sdrplay_device(api_, "", 1s);
    std::string failure;
    // The Init hang shows only at start, so the failure text comes from whichever of open or start
    // failed.
    if (!device) {
      failure = device.error();
    } else if (auto started = (*device)->start([](std::span<const Complex>) {}); !started) {
      failure = started.error();
    }
    const auto took = std::chrono::steady_clock::now() - asked;
    // Assigning an error destroys any opened device before the checks, so its close is part of
    // what is measured here.
    device = std::unexpected(std::string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
    EXPECT_EQ(failure, c.text);
    // Every case waits for at least the 1 s passed in, even those whose text names 5 s.
    EXPECT_GE(took, 1s);
    EXPECT_TRUE(sdrplay_api_busy());

    sim_->configure("exclusive=1");  // the hung call returns
    while (sdrplay_api_busy()) std::this_thread::yield();
    // Once the late call returns, the library holds no open handle: the device it selected or
    // started was let go.
    EXPECT_EQ(handles(), 0u) << "the late call left the RSP selected";
    // With exclusive=1 this open only succeeds if nothing was left selected.
    auto again = open("exclusive=1", "");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->start([](std::span<const Complex>) {}).has_value());
  }
}

TEST_F(SdrplayDevice, DestroyingStopsAndReleases) {
  auto device = open("serials=S;stream=off", "S");
  ASSERT_TRUE(device);
  auto held = std::make_shared<int>(0);
  ASSERT_TRUE(device->start([held](std::span<const Complex>) {}).has_value());
  sim_->configure("serials=S");  // clears the log
  device.reset();
  // A running device is stopped with Uninit before the release, and the release sits between lock
  // and unlock.
  EXPECT_EQ(sim_->calls(),
            "sdrplay_api_Uninit(S)\nsdrplay_api_LockDeviceApi()\nsdrplay_api_ReleaseDevice(S)\n"
            "sdrplay_api_UnlockDeviceApi()\n");
  // Destruction also drops the receiver's copy of the sink.
  EXPECT_EQ(held.use_count(), 1);

  // Never started: released without an Uninit.
  device = open("serials=S", "S");
  sim_->configure("serials=S");
  device.reset();
  EXPECT_EQ(calls("sdrplay_api_Uninit"), "");
  EXPECT_EQ(calls("sdrplay_api_ReleaseDevice"), "sdrplay_api_ReleaseDevice(S)\n");
}

// The probe and the API come first; their texts reach the caller unchanged.
TEST(SdrplayOpen, ApiFailureTextIsPassedOn) {
  ScopedEnv no_probe("VELMORA_NO_SDRPLAY_PROBE", "");
  auto api = load_sdrplay_api();
  // The test only means something when no SDRplay API loads on this machine.
  if (api) GTEST_SKIP() << "an SDRplay API is installed";
  auto device = open_device(DeviceKind::SdrPlay, "1234");
  ASSERT_FALSE(device.has_value());
  // The open through the generic entry point fails with exactly the loader's text, not a text of
  // its own.
  EXPECT_EQ(device.error(), api.error());
}

}  // namespace
}  // namespace tarnvik
