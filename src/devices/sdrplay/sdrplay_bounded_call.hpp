#pragma once

#include <chrono>
#include <functional>

#include "devices/bounded_call.hpp"

namespace tarnvik {

// Runs one call into the SDRplay API within `limit`, by default that of every driver call
// that ends streaming, closes or retunes (bounded_call). False when it did not return in
// time: it goes on on its own thread, with what it captured, and until it returns the API
// is busy; `returned_late` then runs right after it, before the API counts as free again.
bool sdrplay_bounded_call(std::function<void()> call,
                          std::chrono::milliseconds limit = DEVICE_CALL_LIMIT,
                          std::function<void()> returned_late = {});

// True while a call given up by sdrplay_bounded_call is still inside the API. The API's
// state is then unknown and its device lock may be held by that call, so no RSP is opened.
bool sdrplay_api_busy();

}  // namespace tarnvik
