/*
 * Tests parse_gain_token, which accepts a number, optionally signed, led by any kind of Unicode
 * space and optionally followed by a space and "dB". It returns the given index with the value's
 * distance from 40, and rejects empty, spaces-only and worded labels. It also checks DeviceKind
 * names and gain keys.
 */
#include "devices/gain_token.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "devices/device_kind.hpp"

namespace tarnvik {
namespace {

// "40dB" is refused because the unit needs a separating space; "0.0 dB" gives 40, and "-1.5 dB"
// gives 41.5.
TEST(ParseGainToken, Labels) {
  struct Case {
    std::string label;
    std::optional<float> distance;
  };
  const Case cases[] = {
      {"40", 0.0f},
      {"40.2 dB", 0.2f},
      {"   42.5 dB", 2.5f},
      {"\t\n0.0 dB", 40.0f},
      {"\u00a0\u2003-1.5 dB", 41.5f},  // no-break space and em space lead
      {"38\u3000dB", 2.0f},            // ideographic space separates
      {"+44", 4.0f},
      {"", std::nullopt},
      {" \u00a0 ", std::nullopt},
      {"LNA 10", std::nullopt},
      {"Linearity 15", std::nullopt},
      {"40dB", std::nullopt},
  };
  for (const auto& c : cases) {
    // The first argument comes back unchanged as the pair's first member.
    auto r = parse_gain_token(3, c.label);
    ASSERT_EQ(r.has_value(), c.distance.has_value()) << c.label;
    if (r) {
      EXPECT_EQ(r->first, 3);
      EXPECT_NEAR(r->second, *c.distance, 1e-5f) << c.label;
    }
  }
  // An infinite value parses and yields an infinite distance.
  auto inf = parse_gain_token(0, "inf dB");
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(std::isinf(inf->second));
}

TEST(DeviceKind, NamesAndGainKeys) {
  EXPECT_EQ(fmt::format("{}", DeviceKind::SdrPlay), "SdrPlay");
  EXPECT_EQ(fmt::format("{}", DeviceKind::RtlSdr), "RtlSdr");
  EXPECT_EQ(gain_key(DeviceKind::Airspy), "Airspy R2/Mini");
  EXPECT_EQ(GAIN_KEYS[0], "RTL-SDR");
  EXPECT_EQ(GAIN_KEYS[2], "SDRplay RSP");
}

}  // namespace
}  // namespace tarnvik
