#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/language.hpp"

namespace tarnvik {

// How long a driver's open may take before the receiver is given up: generous, since a
// slow hub or a service that has just started can take seconds.
inline constexpr std::chrono::milliseconds DEVICE_OPEN_LIMIT{20'000};

// The longest list a driver may size for one receiver (gain steps, sample rates). Real
// receivers have a few dozen at most; a count above this is a driver fault (it would size
// an allocation), while one of zero or below is a receiver without such a list.
inline constexpr std::int64_t MAX_DRIVER_LIST = 256;

// The text that fails an open whose driver sized a list beyond reason, or nothing.
std::optional<std::string> driver_list_fault(std::string_view receiver, std::int64_t count,
                                             std::string_view what, std::string_view library);

// What the user can do about a receiver whose driver stopped answering, in the languages
// the advice of open failures has (German; French reads English), and in French for the
// text that ends a run.
struct DriverAdvice {
  std::string_view english;
  std::string_view german;
  std::string_view french;
};
inline constexpr DriverAdvice REPLUG_ADVICE{"unplug it and plug it in again",
                                            "aus- und wieder einstecken",
                                            "débranchez-le et rebranchez-le"};
inline constexpr DriverAdvice SDRPLAY_SERVICE_ADVICE{
    "restart the SDRplay service or unplug and replug the RSP",
    "den SDRplay-Dienst neu starten oder das RSP aus- und wieder einstecken",
    "redémarrez le service SDRplay ou débranchez et rebranchez le RSP"};

// The text for a receiver whose open did not answer within `limit`.
std::string open_not_answered_text(std::string_view receiver, std::chrono::milliseconds limit,
                                   const DriverAdvice& advice,
                                   std::uint8_t language = current_language());

// The text for a receiver that an earlier call (`what`) that did not answer still holds
// inside the driver.
std::string still_in_driver_text(std::string_view receiver, std::string_view what,
                                 const DriverAdvice& advice,
                                 std::uint8_t language = current_language());

// The text that ends the run of a receiver whose call `what` did not return within `limit`.
std::string stopped_answering_text(std::string_view receiver, std::string_view what,
                                   std::chrono::milliseconds limit, const DriverAdvice& advice,
                                   std::uint8_t language = current_language());

// Receivers held inside the driver by a call of this program that was given up, by a key
// of the family's own ("RTL-SDR 00000001/0"), with the name of the call. Opening one of
// them again beside the hung call would fail, and the driver's refusal would blame some
// other program.
void mark_still_in_driver(const std::string& key, std::string_view what);
void unmark_still_in_driver(const std::string& key);
// The call that holds the receiver inside the driver, or nothing.
std::optional<std::string> still_in_driver(const std::string& key);

// Whether the measuring run of the calling thread was left while it opened its receiver:
// a receiver whose open returns after that is closed at once, without being set up. Bound
// per thread; unbound threads never abandon an open.
void bind_open_abandoned(std::function<bool()> abandoned);
bool open_abandoned();

}  // namespace tarnvik
