#include "app/console_modes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tarnvik {
namespace {

// Captures what a console mode prints.
class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  ~Captured() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  std::FILE* file_;
};

// Halves round away from zero before printing, in both numbers.
TEST(ConsoleModes, SelftestReadingRoundsHalvesAwayFromZero) {
  struct Case {
    float snr_db, offset_hz;
    const char* text;
  };
  const Case cases[] = {
      {7.125f, 600.5f, "SNR  7.13 dB  offset   +601 Hz  (201 spectrum points)"},
      {-1.125f, -12.5f, "SNR -1.13 dB  offset    -13 Hz  (201 spectrum points)"},
      {12.0f, 599.4f, "SNR 12.00 dB  offset   +599 Hz  (201 spectrum points)"},
  };
  for (const auto& c : cases) {
    Measurement m;
    m.snr_db = c.snr_db;
    m.offset_hz = c.offset_hz;
    m.spectrum.assign(201, 0.0f);
    EXPECT_EQ(selftest_reading(m), c.text);
  }
}

TEST(ConsoleModes, ListPrintsKindLabelAndId) {
  Captured out;
  run_list(
      [] {
        return std::vector<DeviceEntry>{
            {"00000001", "Generic RTL2832U OEM \u00b7 SN 00000001", DeviceKind::RtlSdr},
            {"1234:T2", "RSPduo \u00b7 Tuner 2", DeviceKind::SdrPlay}};
      },
      out.file());
  EXPECT_EQ(out.text(),
            "RtlSdr  Generic RTL2832U OEM \u00b7 SN 00000001  [00000001]\n"
            "SdrPlay  RSPduo \u00b7 Tuner 2  [1234:T2]\n");
  Captured none;
  run_list([] { return std::vector<DeviceEntry>{}; }, none.file());
  EXPECT_EQ(none.text(), "");
}

TEST(ConsoleModes, SelftestWithoutReceivers) {
  Captured out;
  run_selftest(
      1537.1, [] { return std::vector<DeviceEntry>{}; }, out.file());
  EXPECT_EQ(out.text(), "no receiver found\n");
}

// The self-test in virtual time: each sleep moves the clock on by what was asked and then
// plays what the measuring run did meanwhile, so the output does not depend on how fast
// the machine opens the receiver.
class ScriptedSelftest {
 public:
  // What the run has done by the given look (1 is the first sleep's end).
  std::map<int, std::function<void(MeterShared&)>> script;

  std::string run() {
    Captured out;
    const SelftestClock clock{[this] { return now_; },
                              [this](std::chrono::milliseconds d) {
                                now_ += d;
                                slept_.push_back(d.count());
                                if (auto it = script.find(static_cast<int>(slept_.size()));
                                    it != script.end()) {
                                  it->second(*shared_);
                                }
                              }};
    const MeterStarter start = [this](const std::shared_ptr<MeterShared>& shared,
                                      MeterStart request) -> std::optional<CommandSender> {
      shared_ = shared;
      request_ = request;
      auto [sender, receiver] = make_channel<MeterCommand>();
      receiver_.emplace(std::move(receiver));
      return std::move(sender);
    };
    run_selftest(
        1537.1,
        [] {
          return std::vector<DeviceEntry>{{"0001", "Stick", DeviceKind::RtlSdr},
                                          {"0002", "Other", DeviceKind::RtlSdr}};
        },
        out.file(), clock, start);
    return out.text();
  }

  // The sleeps in milliseconds, in order.
  const std::vector<long>& slept() const { return slept_; }
  const MeterStart& request() const { return request_; }
  // Whether Stop reached the run.
  bool stopped() {
    while (auto command = receiver_->try_recv()) {
      if (std::holds_alternative<MeterCommand::Stop>(command->value)) return true;
    }
    return false;
  }

 private:
  std::chrono::steady_clock::time_point now_{};
  std::vector<long> slept_;
  std::shared_ptr<MeterShared> shared_;
  MeterStart request_;
  std::optional<CommandReceiver> receiver_;
};

void open_run(MeterShared& shared) {
  shared.set_status(MeterStatus{MeterStatus::Running{"Stick", {"0.0 dB", "40.2 dB"}, 1}});
}

std::function<void(MeterShared&)> measured(float snr_db, float offset_hz) {
  return [=](MeterShared& shared) {
    Measurement m;
    m.snr_db = snr_db;
    m.offset_hz = offset_hz;
    m.spectrum.assign(201, 0.0f);
    publish_measurement(shared, m, {});
  };
}

// Sixteen looks a quarter second apart on the first receiver: the open line once, then
// the newest reading at each look, repeated while nothing newer came; then Stop, a pause
// for the run to end, and "done".
TEST(ConsoleModes, SelftestPrintsEachLookThenStopsAndIsDone) {
  ScriptedSelftest selftest;
  selftest.script = {{2, open_run},
                     {3, measured(22.5f, 598.0f)},
                     {5, measured(22.75f, 601.0f)},
                     {16, measured(23.0f, 600.0f)}};
  const std::string a = "SNR 22.50 dB  offset   +598 Hz  (201 spectrum points)\n";
  const std::string b = "SNR 22.75 dB  offset   +601 Hz  (201 spectrum points)\n";
  const std::string c = "SNR 23.00 dB  offset   +600 Hz  (201 spectrum points)\n";
  std::string readings = a + a;
  for (int look = 5; look < 16; ++look) readings += b;
  EXPECT_EQ(selftest.run(),
            "Stick \u2013 1537.1 MHz\nopen: Stick, gain 40.2 dB\n" + readings + c + "done\n");
  std::vector<long> sleeps(16, 250);
  sleeps.push_back(400);
  EXPECT_EQ(selftest.slept(), sleeps);
  EXPECT_TRUE(selftest.stopped());
  EXPECT_EQ(selftest.request().device_id, "0001");
  EXPECT_EQ(selftest.request().freq_hz, 1537.1e6);
}

// A run that fails (here the receiver is lost) ends the self-test with its text at once.
TEST(ConsoleModes, SelftestEndsWithTheRunsFailureText) {
  ScriptedSelftest selftest;
  selftest.script = {
      {1, open_run},
      {2, measured(22.5f, 598.0f)},
      {4, [](MeterShared& shared) {
         shared.set_status(MeterStatus{MeterStatus::Failed{"Connection to the receiver lost."}});
       }}};
  const std::string a = "SNR 22.50 dB  offset   +598 Hz  (201 spectrum points)\n";
  EXPECT_EQ(selftest.run(), "Stick \u2013 1537.1 MHz\nopen: Stick, gain 40.2 dB\n" + a + a +
                                "Connection to the receiver lost.\n");
  EXPECT_EQ(selftest.slept(), std::vector<long>(4, 250));
}

// An open still under way after the four seconds is waited for: its failure is the last
// line, never "done" alone. One that does not end at all is cut off with a line of its own.
TEST(ConsoleModes, SelftestWaitsForAnOpenThatTakesLonger) {
  const auto opening = [](MeterShared& shared) {
    shared.set_status(MeterStatus{MeterStatus::Opening{}});
  };
  ScriptedSelftest slow;
  slow.script = {{1, opening},
                 {30, [](MeterShared& shared) {
                    shared.set_status(MeterStatus{MeterStatus::Failed{"RTL-SDR #1: slow"}});
                  }}};
  EXPECT_EQ(slow.run(), "Stick \u2013 1537.1 MHz\nRTL-SDR #1: slow\n");
  EXPECT_EQ(slow.slept(), std::vector<long>(30, 250));

  ScriptedSelftest hung;
  hung.script = {{1, opening}};
  const std::string out = hung.run();
  EXPECT_EQ(out,
            "Stick \u2013 1537.1 MHz\nStick: still opening after 44 s \u2013 the receiver does "
            "not answer\n");
  EXPECT_TRUE(hung.stopped());
}

// A receiver that cannot be opened: the heading line, then the failure text, nothing more.
// Each look waits for the real run to leave Opening, however long the machine takes.
TEST(ConsoleModes, SelftestOpenFailureEndsWithTheText) {
  Captured out;
  std::shared_ptr<MeterShared> run;
  std::chrono::steady_clock::time_point now{};
  const SelftestClock clock{[&] { return now; },
                            [&](std::chrono::milliseconds d) {
                              while (meter_status(*run).is_opening()) {
                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              }
                              now += d;
                            }};
  const MeterStarter start = [&](const std::shared_ptr<MeterShared>& shared, MeterStart request) {
    run = shared;
    return spawn_meter(shared, std::move(request), nullptr);
  };
  run_selftest(
      1541.45,
      [] {
        return std::vector<DeviceEntry>{{"no-such", "Missing stick", DeviceKind::RtlSdr}};
      },
      out.file(), clock, start);
  const std::string text = out.text();
  ASSERT_EQ(text.rfind("Missing stick \u2013 1541.45 MHz\n", 0), 0u) << text;
  const std::string rest = text.substr(std::string("Missing stick \u2013 1541.45 MHz\n").size());
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << text;
  EXPECT_EQ(rest.find("done"), std::string::npos);
  EXPECT_EQ(rest.find("SNR"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik
