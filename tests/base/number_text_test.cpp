#include "base/number_text.hpp"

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

}  // namespace
}  // namespace tarnvik
