#include "devices/sdrplay/sdrplay_bounded_call.hpp"

#include <atomic>
#include <memory>

#include "devices/bounded_call.hpp"

namespace tarnvik {

namespace {

// Calls given up and not yet returned, over the whole process.
std::atomic<int> CALLS_GIVEN_UP{0};

// How one call ended, decided once by whichever side comes first.
enum CallEnd : int { PENDING, RETURNED, GIVEN_UP };

}  // namespace

bool sdrplay_bounded_call(std::function<void()> call) {
  auto end = std::make_shared<std::atomic<int>>(PENDING);
  const bool in_time = bounded_call([call = std::move(call), end] {
    call();
    if (end->exchange(RETURNED) == GIVEN_UP) --CALLS_GIVEN_UP;
  });
  if (in_time) return true;
  // Counted before it is marked, so that a call returning just now never leaves it raised.
  ++CALLS_GIVEN_UP;
  if (end->exchange(GIVEN_UP) == RETURNED) --CALLS_GIVEN_UP;
  return false;
}

bool sdrplay_api_busy() {
  return CALLS_GIVEN_UP.load() > 0;
}

}  // namespace tarnvik
