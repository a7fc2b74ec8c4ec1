#pragma once

// A SampleFifo behind a sink, as the measuring loop sets one up, that also notes the
// length of every run handed to the sink.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/sample_fifo.hpp"
#include "devices/sample_sink.hpp"

namespace tarnvik::test {

class SampleStream {
 public:
  explicit SampleStream(std::size_t capacity = 4'800'000)
      : fifo(std::make_shared<SampleFifo>(capacity)) {}

  SampleSink sink() {
    return [fifo = fifo, runs = runs_](std::span<const Complex> run) {
      {
        std::lock_guard guard(runs->lock);
        runs->lengths.push_back(run.size());
      }
      fifo->push(run);
    };
  }

  // Waits until at least `count` samples have arrived; the limit only turns a stream that
  // never comes into a failure.
  bool wait_for(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    std::unique_lock guard(fifo->lock);
    return fifo->data_ready.wait_for(guard, limit, [&] { return fifo->write_pos >= count; });
  }

  // Every sample so far, oldest first (the ring must not have wrapped).
  std::vector<Complex> samples() {
    std::lock_guard guard(fifo->lock);
    const auto count = std::min<std::uint64_t>(fifo->write_pos, fifo->capacity());
    return {fifo->buffer.begin(), fifo->buffer.begin() + static_cast<std::ptrdiff_t>(count)};
  }

  std::vector<std::size_t> run_lengths() {
    std::lock_guard guard(runs_->lock);
    return runs_->lengths;
  }

  std::shared_ptr<SampleFifo> fifo;

 private:
  struct Runs {
    std::mutex lock;
    std::vector<std::size_t> lengths;
  };
  std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
};

}  // namespace tarnvik::test
