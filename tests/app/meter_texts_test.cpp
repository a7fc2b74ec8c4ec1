/*
 * Checks the meter's number texts and status line against the process-wide UI_LANGUAGE setting,
 * where 0, 1 and 2 select English, German and French. Levels keep one decimal and offsets two,
 * with halves rounded away from zero. The status line picks its text from the state held in a
 * MeterStatus and flags failures.
 */
#include "app/meter_texts.hpp"

#include <gtest/gtest.h>

#include "base/language.hpp"

namespace tarnvik {
namespace {

class MeterTexts : public ::testing::Test {
 protected:
  // UI_LANGUAGE is shared by every test in the process, so it goes back to English after each one,
  // even when an expectation fails midway.
  void TearDown() override { UI_LANGUAGE.store(0); }
};

TEST_F(MeterTexts, NumbersKeepTheirSignAndDecimals) {
  EXPECT_EQ(level_text(-2.0f), "-2.0 dB");
  EXPECT_EQ(level_text(27.5f), "27.5 dB");
  EXPECT_EQ(level_text(0.0f), "0.0 dB");
  EXPECT_EQ(maximum_text(30.0f), "Maximum 30.0 dB");
  // The offset is given in hertz and shown in kilohertz with a sign, so 1234 becomes +1.23 and 0
  // becomes +0.00.
  EXPECT_EQ(offset_text(1234.0f), "Carrier offset +1.23 kHz");
  EXPECT_EQ(offset_text(-50.0f), "Carrier offset -0.05 kHz");
  EXPECT_EQ(offset_text(0.0f), "Carrier offset +0.00 kHz");
  EXPECT_EQ(audio_text("no output device"), "Audio: no output device");
  // Halves round away from zero (fmt alone gives 7.2, -0.2, +1.12).
  EXPECT_EQ(level_text(7.25f), "7.3 dB");
  EXPECT_EQ(maximum_text(-0.25f), "Maximum -0.3 dB");
  // 1125 Hz is 1.125 kHz, a half in the third decimal, so it rounds up to 1.13.
  EXPECT_EQ(offset_text(1125.0f), "Carrier offset +1.13 kHz");
  UI_LANGUAGE.store(1);
  EXPECT_EQ(offset_text(1234.0f), "Träger-Ablage +1.23 kHz");
  // The word "Maximum" stays the same in German.
  EXPECT_EQ(maximum_text(0.6f), "Maximum 0.6 dB");
  UI_LANGUAGE.store(2);
  EXPECT_EQ(offset_text(-1234.0f), "Décalage porteuse -1.23 kHz");
}

TEST_F(MeterTexts, StatusLineInEachLanguage) {
  const MeterStatus idle{MeterStatus::Idle{}};
  const MeterStatus opening{MeterStatus::Opening{}};
  // A running status adds its name after the translated state text.
  const MeterStatus demo{MeterStatus::Running{"Demo", {}, 0}};
  const MeterStatus failed{MeterStatus::Failed{"No receiver found – plug one in."}};
  struct Case {
    std::uint8_t lang;
    // A reference is enough here, because the statuses declared above outlive the loop that reads
    // them.
    const MeterStatus& status;
    const char* text;
  };
  for (const Case& c : {
           Case{0, idle, "Ready."},
           Case{1, idle, "Bereit."},
           Case{2, idle, "Prêt."},
           Case{0, opening, "Opening receiver …"},
           Case{1, opening, "Öffne Empfänger …"},
           Case{2, opening, "Ouverture du récepteur …"},
           Case{0, demo, "Measuring – Demo"},
           Case{1, demo, "Messung läuft – Demo"},
           Case{2, demo, "Mesure en cours – Demo"},
       }) {
    UI_LANGUAGE.store(c.lang);
    const StatusLine line = status_line(c.status);
    EXPECT_EQ(line.text, c.text);
    EXPECT_FALSE(line.failed);
  }
  // A failure is shown as it is, in every language.
  for (std::uint8_t lang : {0, 1, 2}) {
    UI_LANGUAGE.store(lang);
    // Unlike the states above, a failure sets the failed flag.
    const StatusLine line = status_line(failed);
    EXPECT_EQ(line.text, "No receiver found – plug one in.");
    EXPECT_TRUE(line.failed);
  }
}

}  // namespace
}  // namespace tarnvik
