#include "devices/device_error_text.hpp"

#include <fmt/format.h>

#include "base/language.hpp"

namespace tarnvik {

namespace {

enum class Advice { InUse, NotFound, UsbError, Gone, AccessDenied, WrongDriver, NoMemory, Other };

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
        return Advice::InUse;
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

std::string_view advice_text(Advice advice, bool german) {
  switch (advice) {
    case Advice::InUse:
      return german ? "wird von einem anderen Programm benutzt – das andere Programm (SDR#, "
                      "SDR++, SDR Console …) schließen"
                    : "in use by another program – close the other program (SDR#, SDR++, SDR "
                      "Console …)";
    case Advice::NotFound:
      return german ? "nicht gefunden – angeschlossen? Unter Windows den WinUSB-Treiber mit Zadig "
                      "installieren"
                    : "not found – is it plugged in? On Windows install the WinUSB driver with "
                      "Zadig";
    case Advice::UsbError:
      return german ? "USB-Fehler beim Öffnen – aus- und wieder einstecken (anderer Port, kurzes "
                      "Kabel, kein Hub ohne Netzteil)"
                    : "USB error while opening – unplug and plug it in again (another port, a "
                      "short cable, no hub without power supply)";
    case Advice::Gone:
      return german ? "nicht mehr am USB – aus- und wieder einstecken (Kabel, Port, Strom)"
                    : "no longer on the USB – unplug and plug it in again (cable, port, power)";
    case Advice::AccessDenied:
      return german ? "kein Zugriff – unter Windows den WinUSB-Treiber mit Zadig installieren"
                    : "access denied – on Windows install the WinUSB driver with Zadig";
    case Advice::WrongDriver:
      return german ? "der Windows-Treiber passt nicht – mit Zadig den WinUSB-Treiber installieren"
                    : "the Windows driver does not fit – install the WinUSB driver with Zadig";
    case Advice::NoMemory:
      return german ? "zu wenig Speicher" : "out of memory";
    case Advice::Other:
      break;
  }
  return german ? "angeschlossen? Von einem anderen Programm benutzt? Unter Windows: "
                  "WinUSB-Treiber mit Zadig"
                : "plugged in? In use by another program? On Windows: the WinUSB driver with "
                  "Zadig";
}

}  // namespace

std::string device_error_text(std::string_view name, std::int32_t code, ErrorCodeSet code_set) {
  // French has no texts of its own here: it reads English.
  const bool german = current_language() == static_cast<std::uint8_t>(Language::German);
  return fmt::format("{}: {} ({}) – {}", name, german ? "Öffnen fehlgeschlagen" : "open failed",
                     code, advice_text(advice_for(code, code_set), german));
}

}  // namespace tarnvik
