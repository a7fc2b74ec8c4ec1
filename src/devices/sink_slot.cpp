#include "devices/sink_slot.hpp"

namespace tarnvik {

void SinkSlot::deliver(std::span<const Complex> run) {
  std::lock_guard guard(lock_);
  if (sink_) (*sink_)(run);
}

void SinkSlot::release() {
  std::optional<SampleSink> gone;
  {
    std::lock_guard guard(lock_);
    gone.swap(sink_);
  }
  // The ring is freed here, outside the lock the driver thread takes.
}

}  // namespace tarnvik
