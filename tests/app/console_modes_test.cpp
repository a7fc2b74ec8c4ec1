#include "app/console_modes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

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

// A receiver that cannot be opened: the heading line, then the failure text, nothing more.
TEST(ConsoleModes, SelftestOpenFailureEndsWithTheText) {
  Captured out;
  run_selftest(
      1541.45,
      [] {
        return std::vector<DeviceEntry>{{"no-such", "Missing stick", DeviceKind::RtlSdr}};
      },
      out.file());
  const std::string text = out.text();
  ASSERT_EQ(text.rfind("Missing stick \u2013 1541.45 MHz\n", 0), 0u) << text;
  const std::string rest = text.substr(std::string("Missing stick \u2013 1541.45 MHz\n").size());
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << text;
  EXPECT_EQ(rest.find("done"), std::string::npos);
  EXPECT_EQ(rest.find("SNR"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik
