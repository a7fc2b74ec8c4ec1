#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik {

// How long a driver's open may take before the receiver is given up: generous, since a
// slow hub or a service that has just started can take seconds.
inline constexpr std::chrono::milliseconds DEVICE_OPEN_LIMIT{20'000};

// The longest list a driver may size for one receiver (gain steps, sample rates). Real
// receivers have a few dozen at most; a count above this or below zero is a driver fault.
inline constexpr std::int64_t MAX_DRIVER_LIST = 256;

// The text that fails an open whose driver sized a list beyond reason, or nothing.
std::optional<std::string> driver_list_fault(std::string_view receiver, std::int64_t count,
                                             std::string_view what, std::string_view library);

// The text for a receiver whose open did not answer within `limit`.
std::string open_not_answered_text(std::string_view receiver, std::chrono::milliseconds limit,
                                   std::string_view advice);

// The text for a receiver whose earlier open did not answer and is still inside the driver.
std::string open_still_in_driver_text(std::string_view receiver, std::string_view advice);

// Receivers whose open was given up while the call is still inside the driver, by a key
// of the family's own ("RTL-SDR 00000001/0"). Opening one of them again beside the hung
// call would fail, and the driver's refusal would blame some other program.
void mark_still_in_driver(const std::string& key);
void unmark_still_in_driver(const std::string& key);
bool still_in_driver(const std::string& key);

// Whether the measuring run of the calling thread was left while it opened its receiver:
// a receiver whose open returns after that is closed at once, without being set up. Bound
// per thread; unbound threads never abandon an open.
void bind_open_abandoned(std::function<bool()> abandoned);
bool open_abandoned();

}  // namespace tarnvik
