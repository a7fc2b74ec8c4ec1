/*
 * Checks by table that coordinate text parses to a number or to nothing, and that a latitude and
 * longitude pair is accepted only within its limits; each failing row prints its own text.
 */
#include "app/coordinate_text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarnvik {
namespace {

TEST(CoordinateText, ParseCoordinate) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // A comma is read as the decimal point, so grouped thousands become two points and fail;
  // infinities, NaN, hex and 1e400, which overflows a double, must yield nothing.
  const Case cases[] = {
      {"53.55", 53.55},
      {"53,55", 53.55},
      {"  9.99\t", 9.99},
      {"\u00a0\u30009.99\u2003", 9.99},  // Unicode blanks around it
      {"-33.8", -33.8},
      {"+12", 12.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e1", 10.0},
      {"-2.5E-1", -0.25},
      {"1,000.5", std::nullopt},  // becomes 1.000.5
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"5 3", std::nullopt},
      {"53N", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"0x10", std::nullopt},
      {"1e400", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_coordinate(c.text), c.expected) << c.text;
}

TEST(CoordinateText, ParsedLocationLimits) {
  struct Case {
    const char* lat;
    const char* lon;
    bool valid;
  };
  // The limits are inclusive: 90 and 180 pass in either sign, while 90.0001 or 181 fail, and text
  // that does not parse fails the pair.
  const Case cases[] = {
      {"90", "180", true},     {"-90", "-180", true}, {"53,55", " 9.99 ", true},
      {"90.0001", "0", false}, {"0", "181", false},   {"0", "-180.5", false},
      {"nan", "0", false},     {"0", "inf", false},   {"", "9.99", false},
      {"53.55", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed_location(c.lat, c.lon).has_value(), c.valid) << c.lat << " / " << c.lon;
  }
  // The comma form must also give the exact pair, not just some valid one.
  EXPECT_EQ(parsed_location("53,55", "9.99"), (LatLon{53.55, 9.99}));
}

}  // namespace
}  // namespace tarnvik
