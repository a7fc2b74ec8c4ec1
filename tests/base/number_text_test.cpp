#include "base/number_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnvik {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Numbers beyond the type's range read as a decimal reader rounds them: ±infinity above,
// ±0 below, never as a plain 0 for a huge value.
TEST(NumberText, OutOfRangeReadsAsInfinityOrSignedZero) {
  struct Case {
    const char* text;
    std::optional<double> f64;
    std::optional<double> f32;  // compared after widening
  };
  const Case cases[] = {
      {"1537.1", 1537.1, 1537.1f},
      {"1e5000", INF, INF},
      {"-1e5000", -INF, -INF},
      {"+1e5000", INF, INF},
      {"1e400", INF, INF},
      {"1e39", 1e39, INF},
      {"0.000001e99999999999999999999999", INF, INF},
      {"123456789012345678901234567890e308", INF, INF},
      {"1e-5000", 0.0, 0.0},
      {"-1e-5000", -0.0, -0.0},
      {"-0.0000001e-400", -0.0, -0.0},
      {"1e-50", 1e-50, 0.0},
      {"1234e-99999999999999999999999", 0.0, 0.0},
      {"inf", INF, INF},
      {"1e", std::nullopt, std::nullopt},
      {" 1e5000", std::nullopt, std::nullopt},
      {"1e5000x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = parse_f64(c.text);
    const auto f = parse_f32(c.text);
    ASSERT_EQ(d.has_value(), c.f64.has_value()) << c.text;
    ASSERT_EQ(f.has_value(), c.f32.has_value()) << c.text;
    if (!d) continue;
    EXPECT_EQ(*d, *c.f64) << c.text;
    EXPECT_EQ(std::signbit(*d), std::signbit(*c.f64)) << c.text;
    EXPECT_EQ(static_cast<double>(*f), *c.f32) << c.text;
    EXPECT_EQ(std::signbit(*f), std::signbit(*c.f32)) << c.text;
  }
}

// Printed the way the texts print them, so the expectation is the text a user reads.
TEST(RoundHalfAway, PrintsHalvesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {600.5, 0, "601"},  // fmt alone prints 600
      {-12.5, 0, "-13"},  // fmt alone prints -12
      {2.5, 0, "3"},
      {-0.4, 0, "-0"},
      {599.49, 0, "599"},
      {7.25, 1, "7.3"},  // exact in binary: a true tie
      {-7.25, 1, "-7.3"},
      {0.125, 2, "0.13"},
      {12.345678, 4, "12.3457"},
      // Decimal ties that are not ties in binary: the exact value decides.
      {0.15, 1, "0.1"},  // 0.1499999...
      {0.05, 1, "0.1"},  // 0.0500000...03
      {0.35, 1, "0.3"},
      {2.675, 2, "2.67"},
      {1.005, 2, "1.00"},
      {4503599627370497.0, 0, "4503599627370497"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{:.{}f}", round_half_away(c.value, c.decimals), c.decimals), c.text)
        << c.value << " to " << c.decimals;
  }
  EXPECT_TRUE(std::isnan(round_half_away(std::nan(""), 0)));
  EXPECT_EQ(round_half_away(-std::numeric_limits<double>::infinity(), 2),
            -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace tarnvik
