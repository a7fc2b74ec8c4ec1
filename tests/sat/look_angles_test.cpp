/*
 * Checks the satellite tables and the geometry that ranks satellites by how high they stand.
 * look_angles gives one satellite's azimuth and elevation from a latitude and longitude.
 * best_satellite keeps the highest satellite of one channel group, and recommended_group picks the
 * group whose best is highest, with ties going to the later entry. by_elevation compares two
 * results by elevation and must put every double in a fixed order, NaN and signed zero included.
 */
#include "sat/look_angles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sat/group_colours.hpp"

namespace tarnvik {
namespace {

// Group 1 holds two satellites, so AOR-E and POR share its entry; the other groups are reached
// through their first slot.
const Satellite& IOR = CHANNEL_GROUPS[0].satellites[0];
const Satellite& AOR_E = CHANNEL_GROUPS[1].satellites[0];
const Satellite& POR = CHANNEL_GROUPS[1].satellites[1];
const Satellite& AOR_W = CHANNEL_GROUPS[2].satellites[0];

TEST(ChannelGroups, Table) {
  EXPECT_EQ(CHANNEL_GROUPS[0].mhz, 1537.1);
  EXPECT_EQ(CHANNEL_GROUPS[1].mhz, 1541.45);
  EXPECT_EQ(CHANNEL_GROUPS[2].mhz, 1537.7);
  ASSERT_EQ(CHANNEL_GROUPS[1].satellites.size(), 2u);
  EXPECT_EQ(IOR.region, "IOR");
  EXPECT_EQ(IOR.name, "Alphasat (I-4A F4)");
  EXPECT_EQ(AOR_E.name, "Inmarsat 3-F5");
  EXPECT_EQ(POR.region, "POR");
  EXPECT_EQ(POR.lon, 143.5);
  EXPECT_EQ(AOR_W.lon, -98.0);
  EXPECT_EQ(GROUP_COLOURS[1], (Rgba{255, 150, 30, 255}));
  // Earth's equatorial radius over the geostationary orbit radius, both in kilometres.
  EXPECT_EQ(EARTH_GEO_RATIO, 6378.137 / 42164.0);
}

// Elevations are checked to 0.05 degrees, and negative ones lie below the horizon. At the
// sub-satellite point the elevation is 90 and the azimuth is pinned to 180, and every azimuth must
// lie in [0, 360).
TEST(LookAngles, ReferenceLocations) {
  struct Case {
    const char* where;
    double lat, lon;
    const Satellite* satellite;
    double azimuth;  // NaN: not checked
    double elevation;
  };
  const double any = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"Hamburg", 53.55, 9.99, &IOR, 161.6, 27.3},
      {"Hamburg", 53.55, 9.99, &AOR_E, any, 6.5},
      {"Hamburg", 53.55, 9.99, &POR, any, -31.6},
      {"Hamburg", 53.55, 9.99, &AOR_W, any, -18.8},
      {"New York", 40.7, -74.0, &IOR, any, -15.2},
      {"New York", 40.7, -74.0, &AOR_E, 150.8, 38.6},
      {"New York", 40.7, -74.0, &AOR_W, any, 36.9},
      {"Sydney", -33.87, 151.21, &POR, 346.3, 49.8},
      {"sub-satellite point", 0.0, 25.0, &IOR, 180.0, 90.0},
      {"latitude -30", -30.0, 25.0, &IOR, 0.0, any},
  };
  for (const auto& c : cases) {
    const LookAngles a = look_angles(c.lat, c.lon, *c.satellite);
    EXPECT_EQ(a.satellite, c.satellite) << c.where;
    if (!std::isnan(c.azimuth)) {
      EXPECT_NEAR(a.azimuth, c.azimuth, 0.05) << c.where;
    }
    if (!std::isnan(c.elevation)) {
      EXPECT_NEAR(a.elevation, c.elevation, 0.05) << c.where;
    }
    EXPECT_GE(a.azimuth, 0.0) << c.where;
    EXPECT_LT(a.azimuth, 360.0) << c.where;
  }
  // Due south of the satellite the azimuth is exactly 0, not 360.
  EXPECT_EQ(look_angles(-30.0, 25.0, IOR).azimuth, 0.0);
}

// From Hamburg, AOR-E at 6.5 degrees beats POR at -31.6 within group 1, and IOR at 27.3 makes
// group 0 the recommended one. From New York, AOR-E at 38.6 edges out AOR-W at 36.9, which gives
// group 1.
TEST(LookAngles, BestAndRecommended) {
  struct Case {
    const char* where;
    double lat, lon;
    const Satellite* best_of_group_1;
    std::size_t recommended;
  };
  const Case cases[] = {
      {"Hamburg", 53.55, 9.99, &AOR_E, 0},
      {"New York", 40.7, -74.0, &AOR_E, 1},
      {"Sydney", -33.87, 151.21, &POR, 1},
      {"Los Angeles", 34.05, -118.24, &AOR_E, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(best_satellite(c.lat, c.lon, 1).satellite, c.best_of_group_1) << c.where;
    EXPECT_EQ(recommended_group(c.lat, c.lon), c.recommended) << c.where;
  }
  EXPECT_EQ(best_satellite(0.0, 0.0, 0).satellite, &IOR);
}

// Each tie is exact, so these cases show which side wins: the later satellite within a group, and
// the later group overall.
TEST(LookAngles, TiesGoToTheLaterSatelliteAndGroup) {
  // Seen from a longitude half-way between two satellites both stand exactly equally
  // high: the two longitude differences are exact negatives of each other.
  auto tied = [](double lat, double lon, const Satellite& a, const Satellite& b) {
    return look_angles(lat, lon, a).elevation == look_angles(lat, lon, b).elevation;
  };
  // AOR-E at -54 and POR at 143.5, from 44.75 east.
  ASSERT_TRUE(tied(20.0, 44.75, AOR_E, POR));
  EXPECT_EQ(best_satellite(20.0, 44.75, 1).satellite, &POR);

  // IOR at 25 and AOR-E at -54, from 14.5 west: group 1 over group 0.
  ASSERT_TRUE(tied(10.0, -14.5, IOR, AOR_E));
  EXPECT_EQ(recommended_group(10.0, -14.5), 1u);

  // AOR-E at -54 and AOR-W at -98, from 76 west: group 2 over the candidate.
  ASSERT_TRUE(tied(-10.0, -76.0, AOR_E, AOR_W));
  EXPECT_EQ(recommended_group(-10.0, -76.0), 2u);
}

TEST(LookAngles, ByElevationIsATotalOrder) {
  auto at = [](double elevation) { return LookAngles{&IOR, 0.0, elevation}; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double ordered[] = {-nan, -inf, -1.0, -0.0, 0.0, 1.0, inf, nan};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(by_elevation(at(ordered[i]), at(ordered[j])), i <=> j) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace tarnvik
