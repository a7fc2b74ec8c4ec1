#include "devices/sdrplay/sdrplay_bounded_call.hpp"

#include <atomic>

#include "devices/given_up_call.hpp"

namespace tarnvik {

namespace {

// Calls given up and not yet returned, over the whole process.
std::atomic<int> CALLS_GIVEN_UP{0};

}  // namespace

bool sdrplay_bounded_call(std::function<void()> call, std::chrono::milliseconds limit,
                          std::function<void()> returned_late) {
  return bounded_call(
      std::move(call), limit, [] { ++CALLS_GIVEN_UP; },
      [late = std::move(returned_late)] {
        if (late) late();
        --CALLS_GIVEN_UP;
      });
}

bool sdrplay_api_busy() {
  return CALLS_GIVEN_UP.load() > 0;
}

}  // namespace tarnvik
