#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "devices/driver_open.hpp"

namespace tarnvik {

// How long a control call of an open receiver may take (tuning, rate, gains, bias tee,
// buffer reset, stream start): a real driver answers within a few hundred milliseconds,
// a slow hub within a second or two.
inline constexpr std::chrono::milliseconds DEVICE_CONTROL_LIMIT{5'000};

// How long a count or list of the attached receivers made inside an open may take.
inline constexpr std::chrono::milliseconds DEVICE_LIST_LIMIT{5'000};

// The one road every call a measuring run makes into a receiver's driver takes, so that
// the run's thread is never inside the driver for longer than the limit of the call at
// hand. The wait of a new run for the earlier runs of its family relies on this.
//
// Each call runs within its limit (bounded_call). A call that does not return in time is
// given up and left inside the driver on its own thread; from then on the road makes no
// further call (the driver's state is unknown and the hung call may hold the handle),
// and the receiver counts as still inside the driver (under the road's key) until the
// handle has been closed, which waits for the hung call to come back.
class DriverRoad {
 public:
  // `receiver` names it in texts ("RTL-SDR #1"); `key` is its still-in-driver key, empty
  // for calls that belong to no one receiver (counts and lists).
  DriverRoad(std::string receiver, std::string key);

  // Makes `call` within `limit`; `what` names it in texts. Nothing when it was given up
  // or not made because an earlier call of this road was given up. What `call` captures
  // must be owned by it, as for bounded_call.
  template <class F>
  auto call(std::string_view what, std::chrono::milliseconds limit, F call)
      -> std::optional<std::invoke_result_t<F&>> {
    using Result = std::invoke_result_t<F&>;
    auto result = std::make_shared<std::optional<Result>>();
    if (!run(what, limit, [call = std::move(call), result]() mutable { result->emplace(call()); }))
      return std::nullopt;
    return std::move(*result);
  }

  // The same for a call without a result: true when it returned in time.
  bool run(std::string_view what, std::chrono::milliseconds limit, std::function<void()> call);

  // Lets go of the receiver's handle with `close`, once: at once within DEVICE_CALL_LIMIT
  // when no given-up call is inside the driver, else on the thread of the hung call as
  // soon as it comes back. The receiver stops counting as still inside the driver when
  // the close has returned. True when the handle was closed here and now.
  bool close(std::string_view what, std::function<void()> close);

  // Whether a call of this road was given up.
  bool given_up() const;

  // For a receiver one of whose calls was given up: says that it stopped answering and
  // what to do, in the interface language.
  std::string stopped_answering_text(std::uint8_t language = current_language()) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarnvik
