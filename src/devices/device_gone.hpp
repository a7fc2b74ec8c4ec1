#pragma once

#include <atomic>
#include <memory>

namespace tarnvik {

// Raised when a receiver is lost under a measuring run: an RTL-SDR stick gone from the USB
// or given up after a hang, an SDRplay receiver given up while streaming. The measuring
// loop consumes it with one atomic exchange; nothing else is published through it.
//
// Every measuring run has a flag of its own, bound to its thread, and a receiver raises the
// flag of the thread that started it: a run the user left may still give its receiver up
// while the next run measures, and that must not end the next run. Threads bound to no run
// share one process-wide flag.
using DeviceGoneFlag = std::shared_ptr<std::atomic<bool>>;

// The calling thread's flag.
std::atomic<bool>& device_gone();

// The calling thread's flag, to be kept by a receiver from its start on.
DeviceGoneFlag device_gone_flag();

// Gives the calling thread `flag`; an empty one brings back the process-wide flag.
void bind_device_gone(DeviceGoneFlag flag);

}  // namespace tarnvik
