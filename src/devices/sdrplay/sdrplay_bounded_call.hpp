#pragma once

#include <functional>

namespace tarnvik {

// Runs one call into the SDRplay API within the time limit of every driver call that ends
// streaming, closes or retunes (bounded_call). False when it did not return in time: it
// goes on on its own thread, with what it captured, and until it returns the API is busy.
bool sdrplay_bounded_call(std::function<void()> call);

// True while a call given up by sdrplay_bounded_call is still inside the API. The API's
// state is then unknown and its device lock may be held by that call, so no RSP is opened.
bool sdrplay_api_busy();

}  // namespace tarnvik
