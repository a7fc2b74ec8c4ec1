#include "devices/driver_road.hpp"

#include <mutex>

#include "devices/bounded_call.hpp"
#include "devices/given_up_call.hpp"
#include "platform/diagnostic.hpp"

namespace tarnvik {

struct DriverRoad::State {
  State(std::string receiver_name, std::string in_driver_key)
      : receiver(std::move(receiver_name)), key(std::move(in_driver_key)) {}

  const std::string receiver;
  const std::string key;

  std::mutex lock;
  int inside = 0;                       // given-up calls that have not come back
  std::optional<std::string> given_up;  // the first call given up
  std::chrono::milliseconds given_up_limit{0};
  bool marked = false;  // counted as still inside the driver
  bool close_asked = false;
  std::function<void()> pending_close;  // runs when the last hung call comes back

  // A call has been given up: nothing more goes to the driver.
  void give_up(std::string_view what, std::chrono::milliseconds limit) {
    std::lock_guard<std::mutex> guard(lock);
    ++inside;
    if (!given_up) {
      given_up = std::string(what);
      given_up_limit = limit;
    }
    if (!marked && !key.empty()) {
      marked = true;
      mark_still_in_driver(key, what);
    }
  }

  // The handle has been let go: the receiver is free again.
  void closed() {
    std::lock_guard<std::mutex> guard(lock);
    if (marked) {
      marked = false;
      unmark_still_in_driver(key);
    }
  }

  // A given-up call came back; the last of them closes the handle if that was asked for.
  static void came_back(const std::shared_ptr<State>& state) {
    std::function<void()> close;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (--state->inside > 0) return;
      close = std::exchange(state->pending_close, nullptr);
    }
    if (!close) return;
    // Nobody waits for this thread: the close may take what it takes, and the receiver
    // stays marked until it has returned.
    close();
    state->closed();
  }
};

DriverRoad::DriverRoad(std::string receiver, std::string key)
    : state_(std::make_shared<State>(std::move(receiver), std::move(key))) {}

bool DriverRoad::run(std::string_view what, std::chrono::milliseconds limit,
                     std::function<void()> call) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->given_up) return false;
  }
  const std::string name(what);
  const bool in_time = bounded_call(
      std::move(call), limit, [state = state_, name, limit] { state->give_up(name, limit); },
      [state = state_] { State::came_back(state); });
  if (!in_time) {
    platform::diagnostic("ERROR {}: {} did not return within {:.1f} s \u2013 receiver given up",
                         state_->receiver, name, std::chrono::duration<double>(limit).count());
  }
  return in_time;
}

bool DriverRoad::close(std::string_view what, std::function<void()> close) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (std::exchange(state_->close_asked, true)) return false;
    if (state_->inside > 0) {
      state_->pending_close = std::move(close);
      platform::diagnostic("{}: {} waits for the call still inside the driver (handle kept)",
                           state_->receiver, what);
      return false;
    }
  }
  const std::string name(what);
  const bool in_time = bounded_call(
      std::move(close), DEVICE_CALL_LIMIT,
      [state = state_, name] { state->give_up(name, DEVICE_CALL_LIMIT); },
      [state = state_] {
        // The close itself came back late: the handle is gone now.
        {
          std::lock_guard<std::mutex> guard(state->lock);
          --state->inside;
        }
        state->closed();
      });
  if (in_time) {
    state_->closed();
  } else {
    platform::diagnostic(
        "ERROR {}: {} did not return within {:.1f} s \u2013 receiver given up (handle leaked)",
        state_->receiver, name, std::chrono::duration<double>(DEVICE_CALL_LIMIT).count());
  }
  return in_time;
}

bool DriverRoad::given_up() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->given_up.has_value();
}

std::string DriverRoad::stopped_answering_text(std::uint8_t language) const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return tarnvik::stopped_answering_text(state_->receiver, state_->given_up.value_or("?"),
                                         state_->given_up_limit, REPLUG_ADVICE, language);
}

}  // namespace tarnvik
