/*
 * Checks the helpers that turn strings from C drivers into display text: repairing ill-formed
 * UTF-8, reading a fixed-size char field, replacing control characters and trimming Unicode white
 * space at both ends.
 */
#include "devices/c_text.hpp"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(CText, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The expected counts show how ill-formed input is split: an overlong form, a surrogate and a
  // sequence beyond the range get one replacement per byte, while a sequence cut short gets a
  // single one for all its bytes, even when another character follows it.
  const Case cases[] = {
      {"RTL2838 Ö \xF0\x9F\x94\x84", "RTL2838 Ö \xF0\x9F\x94\x84"},  // valid stays as it is
      {"a\x80"
       "b",
       "a" + R + "b"},              // stray continuation byte
      {"\xC0\xAF", R + R},          // overlong form
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF0\x9F\x94", R},          // cut short: one part
      {"\xE2\x80"
       "x",
       R + "x"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xFF", R},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(CText, FieldStopsAtZeroOrAtItsEnd) {
  const char field[8] = {'A', 'B', '\0', 'C', 'D', 'E', 'F', 'G'};
  EXPECT_EQ(c_field_text(field, sizeof field), "AB");
  // This field holds no zero at all, so the size passed in is all that bounds the read.
  const char full[4] = {'W', 'X', 'Y', 'Z'};
  EXPECT_EQ(c_field_text(full, sizeof full), "WXYZ");
}

TEST(CText, ControlCharactersBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"SN 1234", "SN 1234"},
      {"a\nb\rc\td", "a\uFFFDb\uFFFDc\uFFFDd"},
      {std::string("\x00\x1b[0m\x7f", 6), "\uFFFD\uFFFD[0m\uFFFD"},
      {"\xC2\x80\xC2\x9F", "\uFFFD\uFFFD"},                                  // C1, first and last
      {"\xC2\xA0\xC2\xA9\xC3\x96\uFFFD", "\xC2\xA0\xC2\xA9\xC3\x96\uFFFD"},  // kept
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(without_controls(text), expected) << text;
}

TEST(CText, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white(" \t1234\r\n "), "1234");
  EXPECT_EQ(trim_white("\xC2\xA0"
                       "12 34\xE3\x80\x80"),
            "12 34");  // no-break and ideographic
  EXPECT_EQ(trim_white(" \xC2\xA0 "), "");
  EXPECT_EQ(trim_white("\xC3\x96"), "\xC3\x96");
}

}  // namespace
}  // namespace tarnvik
