#pragma once

#include <chrono>
#include <functional>

namespace tarnvik {

// bounded_call for a call that holds on to something when it is given up, such as a
// receiver a driver's open hands out too late. True when `call` returned in time.
// Otherwise `given_up` runs at once on the caller's thread, and `returned_late` runs once
// the call has come back (on the call's thread, or on the caller's when it came back just
// as it was being given up), always after `given_up` and exactly once. What the three
// capture must be owned by them, as for bounded_call.
bool bounded_call(std::function<void()> call, std::chrono::milliseconds limit,
                  std::function<void()> given_up, std::function<void()> returned_late);

}  // namespace tarnvik
