/*
 * Builds the one line that tells why a receiver refused to open. advice_for maps the numeric code,
 * read in the numbering named by ErrorCodeSet, to an Advice value. advice_text turns that value
 * into German or English advice. device_error_text puts the receiver name, "open failed" and the
 * raw code in front of it. The three-argument form takes the language from current_language, and
 * every language but German gets English.
 */
#include "devices/device_error_text.hpp"

#include <fmt/format.h>

#include "base/language.hpp"

namespace tarnvik {

namespace {

// On Linux a stick that is "in use" is most often held by the kernel's DVB-T driver, so
// librtlsdr's busy code gets advice of its own.
enum class Advice {
  // Busy as reported in the non-libusb numbering.
  InUse,
  StickInUse,
  NotFound,
  UsbError,
  Gone,
  AccessDenied,
  WrongDriver,
  NoMemory,
  // Any code neither table lists; it gets the general checklist.
  Other
};

// Only Libusb has a table of its own, and every other set reads the second switch. The same number
// can lead to different advice: -6 gives StickInUse under Libusb and InUse otherwise, and -3 and
// -12 have advice only under Libusb.
Advice advice_for(std::int32_t code, ErrorCodeSet code_set) {
  if (code_set == ErrorCodeSet::Libusb) {
    switch (code) {
      case -1:
        return Advice::UsbError;
      case -3:
        return Advice::AccessDenied;
      case -4:
        return Advice::Gone;
      case -5:
        return Advice::NotFound;
      case -6:
        return Advice::StickInUse;
      case -12:
        return Advice::WrongDriver;
      default:
        return Advice::Other;
    }
  }
  switch (code) {
    case -5:
      return Advice::NotFound;
    case -6:
      return Advice::InUse;
    case -11:
      return Advice::NoMemory;
    case -1000:
      return Advice::UsbError;
    default:
      return Advice::Other;
  }
}

// Returns only string literals, so the view stays valid after the call.
std::string_view advice_text(Advice advice, bool german) {
  switch (advice) {
    case Advice::InUse:
      return german ? "wird von einem anderen Programm benutzt – das andere Programm (SDR++, "
                      "GQRX, CubicSDR …) schließen"
                    : "in use by another program – close the other program (SDR++, GQRX, "
                      "CubicSDR …)";
    case Advice::StickInUse:
      return german ? "vom DVB-T-Treiber oder einem anderen Programm belegt – dvb_usb_rtl28xxu auf "
                      "die Blacklist setzen oder das andere Programm (SDR++, GQRX, rtl_tcp …) "
                      "schließen"
                    : "in use by the DVB-T driver or another program – blacklist dvb_usb_rtl28xxu "
                      "or close the other program (SDR++, GQRX, rtl_tcp …)";
    case Advice::NotFound:
      return german ? "nicht gefunden – angeschlossen? Prüfen, ob lsusb das Gerät auflistet"
                    : "not found – is it plugged in? Check that lsusb lists the device";
    case Advice::UsbError:
      return german ? "USB-Fehler beim Öffnen – aus- und wieder einstecken (anderer Port, kurzes "
                      "Kabel, kein Hub ohne Netzteil)"
                    : "USB error while opening – unplug and plug it in again (another port, a "
                      "short cable, no hub without power supply)";
    case Advice::Gone:
      return german ? "nicht mehr am USB – aus- und wieder einstecken (Kabel, Port, Strom)"
                    : "no longer on the USB – unplug and plug it in again (cable, port, power)";
    case Advice::AccessDenied:
      return german ? "kein Zugriff – keine Berechtigung für das USB-Gerät: eine udev-Regel für "
                      "den Stick installieren oder der Gruppe plugdev beitreten, dann neu "
                      "einstecken"
                    : "access denied – no permission on the USB device: install a udev rule for "
                      "the stick or join the plugdev group, then plug it in again";
    case Advice::WrongDriver:
      return german ? "der Treiber des Systems passt nicht – den DVB-T-Treiber dvb_usb_rtl28xxu "
                      "auf die Blacklist setzen, dann neu einstecken"
                    : "the system's driver does not fit – blacklist the DVB-T driver "
                      "dvb_usb_rtl28xxu, then plug it in again";
    case Advice::NoMemory:
      return german ? "zu wenig Speicher" : "out of memory";
    case Advice::Other:
      break;
  }
  // Reached for Other, and for any value outside the enum, since the switch has no default.
  return german ? "angeschlossen? Von einem anderen Programm benutzt? Unter Linux auch die "
                  "udev-Regel (Zugriffsrechte) prüfen"
                : "plugged in? In use by another program? On Linux also check the udev rule "
                  "(access rights)";
}

}  // namespace

std::string device_error_text(std::string_view name, std::int32_t code, ErrorCodeSet code_set) {
  return device_error_text(name, code, code_set, current_language());
}

// Example: name "RTL-SDR", code -3, Libusb, English gives "RTL-SDR: open failed (-3) – access
// denied – no permission on the USB device: …".
std::string device_error_text(std::string_view name, std::int32_t code, ErrorCodeSet code_set,
                              std::uint8_t language) {
  // French has no texts of its own here: it reads English.
  const bool german = language == static_cast<std::uint8_t>(Language::German);
  // The code is printed as received, so it can still be matched to the driver when the advice is
  // only the general checklist.
  return fmt::format("{}: {} ({}) – {}", name, german ? "Öffnen fehlgeschlagen" : "open failed",
                     code, advice_text(advice_for(code, code_set), german));
}

}  // namespace tarnvik
