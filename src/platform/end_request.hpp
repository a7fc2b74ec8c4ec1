#pragma once

#include <functional>

namespace tarnvik::platform {

// Requests from outside to end the program: an interrupt (Ctrl+C), a request to terminate,
// a hang-up (the terminal it was started from closed). A request may come at any moment
// from the start of the process on, also while the window is still being made.
//
// The program takes them first thing, before any other thread exists, and then either lets
// them end it on the spot (console modes: release_end_requests) or ends by itself at its
// own pace (the window: watch_end_requests). A request the program was started with
// ignored (nohup, a background job of a script) stays ignored. Programs it starts get them
// at their defaults.
void take_end_requests() noexcept;

// Requests end the process at once, as if they had never been taken; one that came since
// take_end_requests does so now.
void release_end_requests() noexcept;

// From now on the program ends by itself: a request is noted (end_requested) and handed to
// the listener of on_end_request. When no request can be watched for, requests are
// released instead.
void watch_end_requests() noexcept;

// Whether a request to end has come.
bool end_requested() noexcept;

// `listener` is called, on a thread of its own, once a request comes; at once when one
// already came. It must not block. Replaces any earlier listener; empty removes it.
void on_end_request(std::function<void()> listener);

// Whether `signal` is one of the signals that carry a request to end.
bool is_end_signal(int signal) noexcept;

}  // namespace tarnvik::platform
