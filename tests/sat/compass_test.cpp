/*
 * Checks that compass_point names the sixteen-point direction of an azimuth, and that
 * longitude_text writes a longitude with one decimal and a side letter, both in the interface
 * language. Each test sets the language through WithLanguage, whose destructor stores 0 again so
 * no later test inherits it.
 */
#include "sat/compass.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/language.hpp"
#include "sat/channel_groups.hpp"

namespace tarnvik {
namespace {

// Sets the interface language for one test and puts English back afterwards.
class WithLanguage {
 public:
  explicit WithLanguage(std::uint8_t lang) { UI_LANGUAGE.store(lang, std::memory_order_relaxed); }
  ~WithLanguage() { UI_LANGUAGE.store(0, std::memory_order_relaxed); }
};

// Each point covers 22.5 degrees, and a boundary goes to the clockwise sector: 11.2 is N, 11.25 is
// already NNE, and 348.75 is N again. 360 and 371.25 wrap to N and NNE, negatives and NaN give N,
// and 1e300 gives NNW.
TEST(Compass, SectorBoundaries) {
  WithLanguage english(0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double azimuth;
    const char* point;
  };
  const Case cases[] = {
      {0.0, "N"},     {11.2, "N"},    {11.25, "NNE"}, {90.0, "E"},  {161.6, "SSE"},
      {346.3, "NNW"}, {348.7, "NNW"}, {348.75, "N"},  {360.0, "N"}, {371.25, "NNE"},
      {-0.1, "N"},    {-90.0, "N"},   {nan, "N"},     {-nan, "N"},  {1e300, "NNW"},
  };
  for (const auto& c : cases) EXPECT_EQ(compass_point(c.azimuth), c.point) << c.azimuth;
}

// Language 1 changes only the east letter and language 2 only the west one; language 7 gets the
// English spelling.
TEST(Compass, Languages) {
  const struct {
    std::uint8_t lang;
    const char* east;
    const char* south_west;
  } cases[] = {{0, "E", "SW"}, {1, "O", "SW"}, {2, "E", "SO"}, {7, "E", "SW"}};
  for (const auto& c : cases) {
    WithLanguage language(c.lang);
    EXPECT_EQ(compass_point(90.0), c.east) << int(c.lang);
    EXPECT_EQ(compass_point(225.0), c.south_west) << int(c.lang);
  }
}

// The side letter follows the sign before rounding, so -0.04 prints 0.0° W while -0.0 counts as
// east.
TEST(LongitudeText, SideLetterPerLanguage) {
  const struct {
    std::uint8_t lang;
    double lon;
    const char* text;
  } cases[] = {
      {0, 25.0, "25.0° E"},  {0, -54.0, "54.0° W"}, {0, 143.5, "143.5° E"}, {0, -98.0, "98.0° W"},
      {0, -0.0, "0.0° E"},   {1, -0.0, "0.0° O"},   {1, 25.0, "25.0° O"},   {1, -98.0, "98.0° W"},
      {2, -98.0, "98.0° O"}, {2, 25.0, "25.0° E"},  {0, -0.04, "0.0° W"},   {0, 9.96, "10.0° E"},
      {0, 12.25, "12.3° E"}, {0, -0.25, "0.3° W"},  // halves away from zero
  };
  for (const auto& c : cases) {
    WithLanguage language(c.lang);
    EXPECT_EQ(longitude_text(c.lon), c.text) << int(c.lang) << " " << c.lon;
  }
}

}  // namespace
}  // namespace tarnvik
