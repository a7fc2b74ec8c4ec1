#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "devices/sample.hpp"

namespace tarnvik {

// The ring between one receiver's delivery thread and the measuring loop. Positions
// are totals since the start and never wrap; sample k lives in slot k % capacity.
// The measuring loop reads `buffer`, `write_pos` and `read_pos` under `lock` and
// waits on `data_ready`; receivers only ever call push (through a SampleSink).
struct SampleFifo {
  explicit SampleFifo(std::size_t capacity);

  std::size_t capacity() const { return buffer.size(); }

  // Appends a run. Never allocates. When the reader falls more than one capacity
  // behind, it loses the oldest samples and resumes half a capacity behind the newest.
  // Wakes the reader after every push, also for an empty run.
  void push(std::span<const Complex> run);

  std::mutex lock;
  std::vector<Complex> buffer;
  std::uint64_t write_pos = 0;
  std::uint64_t read_pos = 0;
  std::condition_variable data_ready;
};

}  // namespace tarnvik
