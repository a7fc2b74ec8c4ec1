#pragma once

#include <mutex>
#include <optional>
#include <span>

#include "devices/sample.hpp"
#include "devices/sample_sink.hpp"

namespace tarnvik {

// A receiver's sink as its driver thread calls it. A receiver given up with a call still
// inside the driver cannot free what the driver may call back into, but it can let the sink
// go, and with it the sample ring behind it: the slot stays for late callbacks, which are
// dropped.
class SinkSlot {
 public:
  explicit SinkSlot(SampleSink sink) : sink_(std::move(sink)) {}
  SinkSlot(const SinkSlot&) = delete;
  SinkSlot& operator=(const SinkSlot&) = delete;

  // Hands one run to the sink; nothing once the sink was let go.
  void deliver(std::span<const Complex> run);
  // Drops the sink; waits for a run being delivered at that moment.
  void release();

 private:
  std::mutex lock_;
  std::optional<SampleSink> sink_;
};

}  // namespace tarnvik
