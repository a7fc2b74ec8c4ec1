#pragma once

#include <chrono>
#include <functional>

namespace tarnvik {

// How long one driver call that ends streaming or closes a receiver may take before the
// receiver is given up.
inline constexpr std::chrono::milliseconds DEVICE_CALL_LIMIT{1'500};

// Runs `call` on a worker thread of its own and waits up to `limit` for it to return.
// True when it returned in time. A call that never returns keeps its thread and
// everything `call` captured for the rest of the run, so it must capture what it uses by
// value or shared ownership, never a reference into the caller. Without a thread to run
// it on, the call is made on the caller's thread. A call that returned in time has its
// thread ended, thread-local state and all, when bounded_call returns.
bool bounded_call(std::function<void()> call, std::chrono::milliseconds limit = DEVICE_CALL_LIMIT);

}  // namespace tarnvik
