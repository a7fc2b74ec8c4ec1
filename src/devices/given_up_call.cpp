#include "devices/given_up_call.hpp"

#include <atomic>
#include <memory>

#include "devices/bounded_call.hpp"

namespace tarnvik {

namespace {

// How one call ended, decided once by whichever side comes first.
enum CallEnd : int { PENDING, RETURNED, GIVEN_UP };

}  // namespace

bool bounded_call(std::function<void()> call, std::chrono::milliseconds limit,
                  std::function<void()> given_up, std::function<void()> returned_late) {
  auto end = std::make_shared<std::atomic<int>>(PENDING);
  auto late = std::make_shared<std::function<void()>>(std::move(returned_late));
  const bool in_time = bounded_call(
      [call = std::move(call), end, late] {
        call();
        if (end->exchange(RETURNED) == GIVEN_UP) (*late)();
      },
      limit);
  if (in_time) return true;
  given_up();
  // Marked only now, so that the late side never runs before the given-up side.
  if (end->exchange(GIVEN_UP) == RETURNED) (*late)();
  return false;
}

}  // namespace tarnvik
