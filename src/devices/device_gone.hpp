#pragma once

#include <atomic>

namespace tarnvik {

// Raised when an RTL-SDR stick disappears from the USB or is given up after a hang.
// The measuring loop consumes it with one atomic exchange; nothing else is published
// through it.
extern std::atomic<bool> device_gone;

}  // namespace tarnvik
