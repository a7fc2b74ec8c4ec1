#include "app/text_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnvik {
namespace {

// 6 points per byte.
float fixed_width(std::string_view text) {
  return 6.0f * static_cast<float>(text.size());
}

std::string collapse_blanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  return out;
}

// At every width: lines break only at blanks, fit unless a single part is too wide, and
// a number never parts from its unit (nor a value from its hemisphere letter).
TEST(TextWrap, BreaksOnlyAtBlanksAndKeepsNumbersWithTheirUnits) {
  struct Case {
    std::string text;
    std::vector<std::string> together;
  } const cases[] = {
      {"D\u00e9calage porteuse +0.00 kHz", {"+0.00 kHz"}},
      {"Tr\u00e4ger-Ablage -12.35 kHz", {"-12.35 kHz"}},
      {"Maximum 0.0 dB", {"0.0 dB"}},
      {"Search span \u00b125 kHz", {"\u00b125 kHz"}},
      {"IOR \u00b7 Alphasat (I-4A F4) \u00b7 25.0\u00b0 E", {"25.0\u00b0 E"}},
      {"AOR-W \u00b7 Inmarsat-4 F3 \u00b7 98.0\u00b0 W", {"98.0\u00b0 W"}},
      {"Azimuth 162\u00b0 (SSE)    Elevation 28\u00b0", {"162\u00b0", "28\u00b0"}},
      {"\uE000 53.5500\u00b0, 9.9900\u00b0", {"53.5500\u00b0,", "9.9900\u00b0"}},
  };
  for (const Case& c : cases) {
    const float full = fixed_width(c.text);
    for (float width = 0; width <= full + 6; width += 1) {
      SCOPED_TRACE(c.text + " at " + std::to_string(width));
      const auto lines = wrap_lines(c.text, width, fixed_width);
      ASSERT_FALSE(lines.empty());
      std::string joined;
      for (const std::string& line : lines) {
        ASSERT_FALSE(line.empty());
        EXPECT_NE(line.front(), ' ');
        EXPECT_NE(line.back(), ' ');
        joined += (joined.empty() ? "" : " ") + line;
        // Only a part that cannot be broken may be wider than the width.
        bool unbreakable = line.find(' ') == std::string::npos;
        for (const std::string& part : c.together) unbreakable |= line == part;
        if (!unbreakable) {
          EXPECT_LE(fixed_width(line), width) << line;
        }
      }
      EXPECT_EQ(collapse_blanks(joined), collapse_blanks(c.text));
      for (const std::string& part : c.together) {
        bool found = false;
        for (const std::string& line : lines) found |= line.find(part) != std::string::npos;
        EXPECT_TRUE(found) << part << " was split";
      }
    }
    EXPECT_EQ(wrap_lines(c.text, full, fixed_width), std::vector<std::string>{c.text});
  }
}

TEST(TextWrap, LineFeedsStayAndEmptyTextIsOneEmptyLine) {
  EXPECT_EQ(wrap_lines("a b\nc", 1000, fixed_width), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(wrap_lines("", 100, fixed_width), std::vector<std::string>{""});
  EXPECT_EQ(wrap_lines("Carrier offset +0.00 kHz", 60, fixed_width),
            (std::vector<std::string>{"Carrier", "offset", "+0.00 kHz"}));
}

// At most the given number of lines, each within the width: a word too wide by itself is
// broken between characters (never inside one), and a text that goes on ends its last line
// in "…".
TEST(TextWrap, CutToAFewLinesEndingInAnEllipsis) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // at 60 points, two lines at most
  } const cases[] = {
      {"Troms\u00f8", {"Troms\u00f8"}},
      {"aaaa bbbb cccc dddd", {"aaaa bbbb", "cccc dddd"}},
      {"aaaa bbbb cccc dddd eeee", {"aaaa bbbb", "cccc dd\u2026"}},
      {"aaaa bbbb cccc eeeeeeeeeeeeeeeeeeee", {"aaaa bbbb", "cccc\u2026"}},
      {std::string(25, 'x'), {std::string(10, 'x'), std::string(7, 'x') + "\u2026"}},
      {"\u00f8\u00f8\u00f8\u00f8\u00f8\u00f8\u00f8\u00f8\u00f8\u00f8\u00f8",
       {"\u00f8\u00f8\u00f8\u00f8\u00f8", "\u00f8\u00f8\u00f8\u2026"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_lines_cut(c.text, 60, fixed_width, 2), c.lines) << c.text;
  }
  // A place of a thousand characters, at every width a panel may have.
  std::string place;
  while (place.size() < 1000) place += "Stra\u00dfe 12 ";
  for (float width = 30; width <= 900; width += 7) {
    SCOPED_TRACE(width);
    const auto lines = wrap_lines_cut(place, width, fixed_width, 2);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_LE(fixed_width(line), width) << line;
    EXPECT_TRUE(place.starts_with(lines[0]));
    EXPECT_TRUE(lines[1].ends_with("\u2026"));
  }
}

}  // namespace
}  // namespace tarnvik
