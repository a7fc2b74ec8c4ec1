/*
 * Checks how parse_command_line turns an argument list into a CommandLine: which mode wins when
 * several flags are given, the self-test carrier, the language, the location, the channel, the
 * window size and the screenshot path. Every case goes through the parse helper and compares one
 * field of the result.
 */
#include "app/start_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnvik {
namespace {

using Mode = CommandLine::Mode;

// Takes the arguments by value so the program path can be put in front as the first argument,
// ahead of the flags.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/tarnvik/tarnvik");
  return parse_command_line(args);
}

TEST(CommandLine, ModesInOrder) {
  // A probe flag in first place beats everything; otherwise "--list" beats "--selftest" wherever
  // it stands, and no flag means Window.
  EXPECT_EQ(parse({"--sdrplay-probe", "--list"}).mode, Mode::SdrplayProbe);
  EXPECT_EQ(parse({"--list", "--selftest"}).mode, Mode::List);
  EXPECT_EQ(parse({"--demo", "--sdrplay-probe"}).mode, Mode::Window);  // probe only when first
  EXPECT_EQ(parse({"--demo", "--sdrplay-probe", "--list"}).mode, Mode::List);
  EXPECT_EQ(parse({"--selftest"}).mode, Mode::Selftest);
  EXPECT_EQ(parse({}).mode, Mode::Window);
  EXPECT_EQ(parse({"--List"}).mode, Mode::Window);  // case matters
}

TEST(CommandLine, SelftestCarrier) {
  // Without a value, or with one that is not a whole number, the carrier stays 1537.1: a leading
  // blank fails, a leading plus is accepted.
  EXPECT_EQ(parse({"--selftest"}).selftest_mhz, 1537.1);
  EXPECT_EQ(parse({"--selftest", "1541.45"}).selftest_mhz, 1541.45);
  EXPECT_EQ(parse({"--selftest", "abc"}).selftest_mhz, 1537.1);
  EXPECT_EQ(parse({"--selftest", " 1541.45"}).selftest_mhz, 1537.1);
  EXPECT_EQ(parse({"--selftest", "+1537.7"}).selftest_mhz, 1537.7);
  // Beyond the range: infinity, which the tuning saturates, not 0 Hz.
  EXPECT_EQ(parse({"--selftest", "1e5000"}).selftest_mhz, std::numeric_limits<double>::infinity());
  // The value is the argument after the first occurrence.
  EXPECT_EQ(parse({"--selftest", "1537.7", "--selftest", "1541.45"}).selftest_mhz, 1537.7);
}

TEST(CommandLine, Language) {
  EXPECT_EQ(parse({"--lang", "de"}).options.lang, Language::German);
  EXPECT_EQ(parse({"--lang", "fr"}).options.lang, Language::French);
  EXPECT_EQ(parse({"--lang", "en"}).options.lang, Language::English);
  // Values match case-sensitively, and an unknown value gives English rather than no language.
  EXPECT_EQ(parse({"--lang", "DE"}).options.lang, Language::English);
  EXPECT_EQ(parse({"--demo", "--lang"}).options.lang, std::nullopt);  // last argument: no value
  // A value is still an argument for the other searches.
  auto cl = parse({"--lang", "--demo"});
  // "--demo" is no known language, so it falls back to English while still switching demo on.
  EXPECT_EQ(cl.options.lang, Language::English);
  EXPECT_TRUE(cl.options.demo);
}

TEST(CommandLine, Location) {
  struct Case {
    const char* value;
    std::optional<StartLocation> loc;
  };
  // The value is "lat,lon" with an optional place after a second comma; the place keeps any commas
  // of its own, while a blank before the longitude rejects the whole value.
  const Case cases[] = {
      {"52.52,13.40,Berlin, Mitte", StartLocation{52.52, 13.40, "Berlin, Mitte"}},
      {"52.52,13.40", StartLocation{52.52, 13.40, ""}},
      {"-33.87,151.21,", StartLocation{-33.87, 151.21, ""}},
      {"1e5000,0", StartLocation{std::numeric_limits<double>::infinity(), 0, ""}},
      {"52.52, 13.40", std::nullopt},
      {"52.52", std::nullopt},
      {"north,13.4", std::nullopt},
      {",", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse({"--loc", c.value}).options.loc, c.loc) << c.value;

  // A typed place is held to the bound of a place name from the geocoder.
  std::string place, cut;
  // 1001 characters go in; 999 are kept and "…" added, so the place ends up 1000 characters long.
  for (int i = 0; i < 1001; ++i) place += "\u00e9";
  for (int i = 0; i < 999; ++i) cut += "\u00e9";
  const auto loc = parse({"--loc", "1,2," + place}).options.loc;
  ASSERT_TRUE(loc.has_value());
  EXPECT_EQ(loc->place, cut + "\u2026");
}

TEST(CommandLine, ChannelSizeScreenshot) {
  struct ChannelCase {
    const char* value;
    std::optional<std::uint64_t> channel;
  };
  // Only digits with an optional plus are accepted, up to the largest 64-bit value; one more
  // overflows and gives no channel.
  const ChannelCase channels[] = {
      {"+2", 2},
      {"7", 7},
      {"-1", std::nullopt},
      {"2x", std::nullopt},
      {" 2", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : channels) {
    EXPECT_EQ(parse({"--channel", c.value}).options.channel, c.channel) << c.value;
  }

  struct SizeCase {
    const char* value;
    float w, h;
  };
  // Only a lower-case "x" separates width and height; any failure keeps 940 by 710 for both.
  const SizeCase sizes[] = {
      {"1280x800", 1280, 800}, {"1280X800", 940, 710},
      {"1280x", 940, 710},     {"640.5x480", 640.5f, 480},
      {"x", 940, 710},         {"1e5000x100", std::numeric_limits<float>::infinity(), 100},
  };
  for (const auto& c : sizes) {
    auto cl = parse({"--size", c.value});
    EXPECT_EQ(cl.width, c.w) << c.value;
    EXPECT_EQ(cl.height, c.h) << c.value;
  }

  // An empty path is still a value, unlike a missing one.
  EXPECT_EQ(parse({"--screenshot", ""}).options.screenshot, std::string());
  EXPECT_EQ(parse({"--screenshot", "shot.png"}).options.screenshot, "shot.png");
  EXPECT_EQ(parse({"--screenshot"}).options.screenshot, std::nullopt);
}

}  // namespace
}  // namespace tarnvik
