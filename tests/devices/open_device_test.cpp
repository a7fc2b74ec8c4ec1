/*
 * Tests open_rtlsdr_by_id, which opens an RTL-SDR stick by a saved id of the form
 * serial/occurrence. When no stick matches, it opens the first stick that opens. Each case runs
 * against simulated drivers configured by a settings string, and records standard error and the
 * driver call log. The tests fix which sticks are tried, the line written for each failed attempt,
 * and the returned error when none opens.
 */
#include "devices/open_device.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/language.hpp"
#include "devices/device_error_text.hpp"
#include "devices/sim_drivers.hpp"
#include "support/capture_stderr.hpp"

namespace tarnvik {
namespace {

using test::SimDrivers;

struct Opening {
  std::expected<std::unique_ptr<SdrDevice>, std::string> result;
  std::string stderr_text;
  std::string calls;
};

// Each call builds fresh simulated drivers, so settings and call logs never carry over between
// openings.
Opening open_stick(const std::string& settings, const std::string& id) {
  SimDrivers sim;
  sim.rtlsdr.configure(settings);
  tarnvik::test::capture_stderr();
  auto result = open_rtlsdr_by_id(sim.rtlsdr_loader(), id);
  Opening opening{std::move(result), testing::internal::GetCapturedStderr(), sim.rtlsdr.calls()};
  return opening;
}

std::string in_use(int stick) {
  // -6 is libusb's busy code; the expected text is built by the same function the code uses, not
  // spelled out.
  return device_error_text(fmt::format("RTL-SDR #{}", stick), -6, ErrorCodeSet::Libusb);
}

TEST(OpenRtlSdrById, ExactIdOpensThatStickOnly) {
  // Serials AA,BB,BB with "BB/1" pick the second stick with serial BB, the third stick overall,
  // named "c".
  auto opening = open_stick("count=3;serials=AA,BB,BB;names=a,b,c", "BB/1");
  ASSERT_TRUE(opening.result.has_value()) << opening.result.error();
  EXPECT_EQ((*opening.result)->name(), "c");
  EXPECT_EQ(opening.stderr_text, "");

  // A matching stick that fails is the answer, though another would open.
  opening = open_stick("count=2;open_result=0,-6", "00000002/0");
  EXPECT_EQ(opening.result.error(), in_use(2));
  EXPECT_EQ(opening.stderr_text, "");
  EXPECT_EQ(opening.calls.find("rtlsdr_open(0)"), std::string::npos);
}

TEST(OpenRtlSdrById, SavedStickGoneOpensTheFirstThatOpens) {
  // An unknown serial, an empty id, and an id without the /occurrence part all fall back. Stick #1
  // fails and is logged, then #2 opens and is announced.
  for (const std::string id : {"00000009/0", "", "00000001"}) {
    auto opening = open_stick("count=3;open_result=-6,0,0", id);
    ASSERT_TRUE(opening.result.has_value()) << id;
    EXPECT_EQ((*opening.result)->name(), "Generic RTL2832U OEM");
    EXPECT_EQ(opening.stderr_text, in_use(1) + "\nRTL-SDR: opened stick #2 automatically\n") << id;
  }
  auto opening = open_stick("count=1", "gone/0");
  ASSERT_TRUE(opening.result.has_value());
  EXPECT_EQ(opening.stderr_text, "RTL-SDR: opened stick #1 automatically\n");
}

TEST(OpenRtlSdrById, NoStickThatOpens) {
  auto opening = open_stick("count=2;open_result=-6,-6", "gone/0");
  EXPECT_EQ(opening.stderr_text, in_use(1) + "\n" + in_use(2) + "\n");
  // With several sticks, the error counts them and wraps the last stick's text.
  EXPECT_EQ(opening.result.error(),
            "RTL-SDR: none of the 2 sticks could be opened \u2013 all in use by other programs? (" +
                in_use(2) + ")");

  opening = open_stick("count=1;open_result=-6", "");
  EXPECT_EQ(opening.result.error(), in_use(1));  // one stick: its own text, unwrapped
  EXPECT_EQ(opening.stderr_text, in_use(1) + "\n");

  opening = open_stick("count=0", "");
  EXPECT_EQ(opening.result.error(), "RTL-SDR: no device found");
  EXPECT_EQ(opening.stderr_text, "");

  // A loader failure is returned unchanged, before any stick is looked at.
  const auto missing = open_rtlsdr_by_id(
      [] {
        return std::expected<std::shared_ptr<const RtlSdrLib>, std::string>(
            std::unexpected("driver library 'rtlsdr' not found (x)"));
      },
      "00000001/0");
  EXPECT_EQ(missing.error(), "driver library 'rtlsdr' not found (x)");
}

// With a German interface the user reads German advice, but the lines on standard error
// stay English.
TEST(OpenRtlSdrById, DiagnosticLinesAreEnglishInAGermanInterface) {
  // The global language is reset right after the call so later tests see the default again.
  UI_LANGUAGE.store(static_cast<std::uint8_t>(Language::German), std::memory_order_relaxed);
  auto opening = open_stick("count=2;open_result=-3,-6", "");
  UI_LANGUAGE.store(0, std::memory_order_relaxed);
  const auto english = [](int stick, int code) {
    return device_error_text(fmt::format("RTL-SDR #{}", stick), code, ErrorCodeSet::Libusb,
                             static_cast<std::uint8_t>(Language::English));
  };
  EXPECT_EQ(opening.stderr_text, english(1, -3) + "\n" + english(2, -6) + "\n");
  EXPECT_EQ(opening.result.error(),
            "RTL-SDR: none of the 2 sticks could be opened \u2013 all in use by other programs? (" +
                device_error_text("RTL-SDR #2", -6, ErrorCodeSet::Libusb,
                                  static_cast<std::uint8_t>(Language::German)) +
                ")");
  // The German wording must actually appear; otherwise equal English and German texts would let
  // the test pass unchecked.
  EXPECT_NE(opening.result.error().find("Öffnen fehlgeschlagen"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik
