#pragma once

#include <functional>
#include <span>

#include "devices/sample.hpp"

namespace tarnvik {

// Takes one run of samples from a receiver's delivery thread. The run is only valid
// during the call. A receiver calls its sink from one thread at a time.
using SampleSink = std::function<void(std::span<const Complex>)>;

}  // namespace tarnvik
