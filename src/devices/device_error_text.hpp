#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvik {

// Which driver's numbering an open-error code follows: librtlsdr passes libusb codes on,
// libairspy has codes of its own.
enum class ErrorCodeSet : std::uint8_t { Libusb, Libairspy };

// One line for a refused open: "{name}: open failed ({code}) – {advice}", in German when
// the interface is German and in English otherwise.
std::string device_error_text(std::string_view name, std::int32_t code, ErrorCodeSet code_set);
// The same line in a given language (a `Language` value), e.g. English for diagnostics.
std::string device_error_text(std::string_view name, std::int32_t code, ErrorCodeSet code_set,
                              std::uint8_t language);

}  // namespace tarnvik
