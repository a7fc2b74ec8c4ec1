#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/bounded_call.hpp"
#include "devices/device_kind.hpp"
#include "devices/open_device.hpp"
#include "engine/meter_command.hpp"
#include "engine/meter_shared.hpp"

namespace tarnvik {

// Everything a measuring run needs, moved into the thread "meter".
struct MeterRequest {
  CommandReceiver commands;
  DeviceKind kind = DeviceKind::RtlSdr;
  std::optional<std::string> device_id;  // absent: run the synthetic signal
  std::optional<std::int32_t> saved_gain;
  std::shared_ptr<MeterShared> shared;
  double freq_hz = 0.0;  // carrier (downlink) frequency
  bool bias = false;
  std::uint64_t run = 0;     // from begin_run; 0 for a thread not counted there
  std::uint64_t tuning = 0;  // stamped on the measurements until a Retune brings another
  DeviceOpener open = open_device;
};

// Body of the thread in window mode: `repaint` is the toolkit's thread-safe repaint
// request, called after each measurement and once more when the run has ended.
void meter_thread(MeterRequest request, std::function<void()> repaint);

// Body of the thread for the console self-test: nothing to repaint.
void meter_thread_console(MeterRequest request);

// What a start needs besides the shared state.
struct MeterStart {
  DeviceKind kind = DeviceKind::RtlSdr;
  std::optional<std::string> device_id;
  std::optional<std::int32_t> saved_gain;
  double freq_hz = 0.0;
  bool bias = false;
  std::uint64_t tuning = 0;
  DeviceOpener open = open_device;
};

// Starts a measuring run on a new detached thread named "meter" and returns the
// sending end of its command channel. Starts nothing (and returns nothing) while a
// run is opening or running. When the thread cannot be created the status becomes
// Failed with a text saying so. An empty `repaint` selects the console body. A receiver
// is opened only once the threads of earlier runs of its family have left the driver (each
// driver call is bounded, the open by DEVICE_OPEN_LIMIT); a run left before that opens
// nothing, and one left while it opens closes its receiver as soon as the open returns.
std::optional<CommandSender> spawn_meter(const std::shared_ptr<MeterShared>& shared,
                                         MeterStart start, std::function<void()> repaint);

// Sends Stop through the sender if there is one (a failed send is ignored) and drops it.
// The run stays current until its thread ends; leave_run ends it at once.
void stop_meter(std::optional<CommandSender>& commands);

}  // namespace tarnvik
