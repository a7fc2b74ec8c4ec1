/*
 * Checks the lines shown when a receiver fails to open or stops answering. Each line holds the
 * name, the code in brackets and advice picked by the code and by the library's code set. The text
 * follows the interface language in UI_LANGUAGE, which speak sets for the calls after it. French
 * has no open-failure advice and falls back to English, while the stopped-answering text has its
 * own French wording. Each test leaves the language set back to 0.
 */
#include "devices/device_error_text.hpp"

#include <gtest/gtest.h>

#include "base/language.hpp"
#include "devices/driver_open.hpp"

namespace tarnvik {
namespace {

class DeviceErrorText : public testing::Test {
 protected:
  // UI_LANGUAGE is process-wide. Without this reset, a test that ends in German would leave every
  // later test in the process reading German.
  void TearDown() override { UI_LANGUAGE.store(0, std::memory_order_relaxed); }
  static void speak(Language language) {
    UI_LANGUAGE.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
  }
};

TEST_F(DeviceErrorText, WholeLineInEachLanguage) {
  speak(Language::English);
  EXPECT_EQ(device_error_text("RTL-SDR #2", -6, ErrorCodeSet::Libusb),
            "RTL-SDR #2: open failed (-6) – in use by the DVB-T driver or another program – "
            "blacklist dvb_usb_rtl28xxu or close the other program (SDR++, GQRX, rtl_tcp …)");
  speak(Language::French);  // no French texts: English
  EXPECT_EQ(device_error_text("Airspy", -11, ErrorCodeSet::Libairspy),
            "Airspy: open failed (-11) – out of memory");
  speak(Language::German);
  EXPECT_EQ(device_error_text("RTL-SDR #1", -4, ErrorCodeSet::Libusb),
            "RTL-SDR #1: Öffnen fehlgeschlagen (-4) – nicht mehr am USB – aus- und wieder "
            "einstecken (Kabel, Port, Strom)");
}

TEST_F(DeviceErrorText, AdviceByCodeSet) {
  struct Case {
    int code;
    const char* libusb;
    const char* libairspy;
  };
  const char* in_use =
      "in use by another program – close the other program (SDR++, GQRX, CubicSDR …)";
  const char* stick_in_use =
      "in use by the DVB-T driver or another program – blacklist dvb_usb_rtl28xxu or close the "
      "other program (SDR++, GQRX, rtl_tcp …)";
  const char* not_found = "not found – is it plugged in? Check that lsusb lists the device";
  const char* usb_error =
      "USB error while opening – unplug and plug it in again (another port, a short cable, no hub "
      "without power supply)";
  const char* gone = "no longer on the USB – unplug and plug it in again (cable, port, power)";
  const char* denied =
      "access denied – no permission on the USB device: install a udev rule for the stick or join "
      "the plugdev group, then plug it in again";
  const char* wrong =
      "the system's driver does not fit – blacklist the DVB-T driver dvb_usb_rtl28xxu, then plug "
      "it in again";
  const char* memory = "out of memory";
  const char* other =
      "plugged in? In use by another program? On Linux also check the udev rule (access rights)";
  // The same code means different things in the two sets. For libusb, -6 is a stick in use and
  // names the DVB-T driver, while for libairspy it is a plain in-use. -11 means memory only for
  // libairspy, and -1000 is a USB error only for libairspy. Codes with no text of their own,
  // including 0 and positive ones, get the general advice.
  const Case cases[] = {
      {-1, usb_error, other},     {-3, denied, other},        {-4, gone, other},
      {-5, not_found, not_found}, {-6, stick_in_use, in_use}, {-11, other, memory},
      {-12, wrong, other},        {-1000, other, usb_error},  {-7, other, other},
      {0, other, other},          {5, other, other},
  };
  speak(Language::English);
  for (const auto& c : cases) {
    // Every line starts with the name, the failure words and the code exactly as passed, zero and
    // positive values included.
    const std::string code = "X: open failed (" + std::to_string(c.code) + ") – ";
    EXPECT_EQ(device_error_text("X", c.code, ErrorCodeSet::Libusb), code + c.libusb) << c.code;
    EXPECT_EQ(device_error_text("X", c.code, ErrorCodeSet::Libairspy), code + c.libairspy)
        << c.code;
  }
}

TEST_F(DeviceErrorText, GermanAdviceTexts) {
  struct Case {
    int code;
    ErrorCodeSet set;
    const char* advice;
  };
  // These cases cover each distinct German advice. -11 under libusb shows that the general advice
  // is used in German too when the code has no libusb text.
  const Case cases[] = {
      {-6, ErrorCodeSet::Libusb,
       "vom DVB-T-Treiber oder einem anderen Programm belegt – dvb_usb_rtl28xxu auf die Blacklist "
       "setzen oder das andere Programm (SDR++, GQRX, rtl_tcp …) schließen"},
      {-6, ErrorCodeSet::Libairspy,
       "wird von einem anderen Programm benutzt – das andere Programm (SDR++, GQRX, CubicSDR …) "
       "schließen"},
      {-5, ErrorCodeSet::Libairspy,
       "nicht gefunden – angeschlossen? Prüfen, ob lsusb das Gerät auflistet"},
      {-1000, ErrorCodeSet::Libairspy,
       "USB-Fehler beim Öffnen – aus- und wieder einstecken (anderer Port, kurzes Kabel, kein Hub "
       "ohne Netzteil)"},
      {-3, ErrorCodeSet::Libusb,
       "kein Zugriff – keine Berechtigung für das USB-Gerät: eine udev-Regel für den Stick "
       "installieren oder der Gruppe plugdev beitreten, dann neu einstecken"},
      {-12, ErrorCodeSet::Libusb,
       "der Treiber des Systems passt nicht – den DVB-T-Treiber dvb_usb_rtl28xxu auf die "
       "Blacklist setzen, dann neu einstecken"},
      {-11, ErrorCodeSet::Libairspy, "zu wenig Speicher"},
      {-11, ErrorCodeSet::Libusb,
       "angeschlossen? Von einem anderen Programm benutzt? Unter Linux auch die udev-Regel "
       "(Zugriffsrechte) prüfen"},
  };
  speak(Language::German);
  for (const auto& c : cases) {
    EXPECT_EQ(device_error_text("X", c.code, c.set),
              "X: Öffnen fehlgeschlagen (" + std::to_string(c.code) + ") – " + c.advice)
        << c.code;
  }
}

// The texts of a receiver that stopped answering speak the interface language where the
// advice of open failures does (German; French reads English), and the text that ends a
// run speaks all three, as the lost-receiver text does.
TEST_F(DeviceErrorText, StoppedAnsweringTextsInEachLanguage) {
  using std::chrono::milliseconds;
  struct Case {
    Language language;
    std::string not_answered, still_inside, stopped;
  } cases[] = {
      {Language::English,
       "RTL-SDR #1: did not answer within 20 s while opening \u2013 unplug it and plug it in "
       "again",
       "RTL-SDR #1: rtlsdr_close did not answer and is still inside the driver \u2013 unplug it "
       "and plug it in again",
       "RTL-SDR #1: stopped answering (rtlsdr_set_center_freq did not return within 5 s) "
       "\u2013 unplug it and plug it in again"},
      {Language::German,
       "RTL-SDR #1: hat beim Öffnen nicht innerhalb von 20 s geantwortet \u2013 aus- und wieder "
       "einstecken",
       "RTL-SDR #1: rtlsdr_close hat nicht geantwortet und steckt noch im Treiber \u2013 aus- "
       "und wieder einstecken",
       "RTL-SDR #1: antwortet nicht mehr (rtlsdr_set_center_freq kam nicht innerhalb von 5 s "
       "zurück) \u2013 aus- und wieder einstecken"},
      {Language::French,
       "RTL-SDR #1: did not answer within 20 s while opening \u2013 unplug it and plug it in "
       "again",
       "RTL-SDR #1: rtlsdr_close did not answer and is still inside the driver \u2013 unplug it "
       "and plug it in again",
       "RTL-SDR #1 : ne répond plus (rtlsdr_set_center_freq n’est pas revenu en 5 s) \u2013 "
       "débranchez-le et rebranchez-le"},
  };
  for (const auto& c : cases) {
    speak(c.language);
    // The limit is passed as a duration and printed in whole seconds, so 20'000 ms reads as 20 s.
    // The advice argument is rendered in the language of the text around it: in French it reads
    // English inside the first two texts and French inside the stopped text.
    EXPECT_EQ(open_not_answered_text("RTL-SDR #1", milliseconds(20'000), REPLUG_ADVICE),
              c.not_answered);
    EXPECT_EQ(still_in_driver_text("RTL-SDR #1", "rtlsdr_close", REPLUG_ADVICE), c.still_inside);
    // The stopped text names the call that did not return and its limit. French also puts a space
    // before the colon that follows the name.
    EXPECT_EQ(stopped_answering_text("RTL-SDR #1", "rtlsdr_set_center_freq", milliseconds(5'000),
                                     REPLUG_ADVICE),
              c.stopped);
  }
}

}  // namespace
}  // namespace tarnvik
