#include "devices/sample_fifo.hpp"

#include <algorithm>
#include <cstring>

namespace tarnvik {

SampleFifo::SampleFifo(std::size_t capacity) : buffer(capacity) {}

void SampleFifo::push(std::span<const Complex> run) {
  {
    std::lock_guard<std::mutex> guard(lock);
    const std::size_t cap = buffer.size();
    const std::size_t n = run.size();
    if (n > 0 && cap > 0) {
      // Only the last `cap` samples of an over-long run survive the copy; skipping
      // the rest gives the same ring contents without writing them first.
      std::size_t skip = n > cap ? n - cap : 0;
      std::size_t slot = static_cast<std::size_t>((write_pos + skip) % cap);
      const Complex* src = run.data() + skip;
      std::size_t left = n - skip;
      while (left > 0) {
        std::size_t piece = std::min(left, cap - slot);
        std::memcpy(buffer.data() + slot, src, piece * sizeof(Complex));
        src += piece;
        left -= piece;
        slot = 0;
      }
      write_pos += n;
    }
    if (write_pos > read_pos && write_pos - read_pos > cap) {
      read_pos = write_pos - cap / 2;
    }
  }
  data_ready.notify_all();
}

}  // namespace tarnvik
