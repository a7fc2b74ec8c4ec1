#include "devices/sample_fifo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnvik {
namespace {

std::vector<Complex> ramp(std::size_t n, float first) {
  std::vector<Complex> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = Complex(first + static_cast<float>(i), -1.0f);
  return v;
}

TEST(SampleFifo, WrapsRunsIntoSlotsByTotalPosition) {
  SampleFifo fifo(8);
  fifo.push(ramp(5, 0));
  fifo.read_pos = 5;
  fifo.push(ramp(6, 5));  // samples 5..10; 8, 9, 10 wrap to slots 0, 1, 2
  EXPECT_EQ(fifo.write_pos, 11u);
  EXPECT_EQ(fifo.read_pos, 5u);
  const float expected[8] = {8, 9, 10, 3, 4, 5, 6, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fifo.buffer[i].real(), expected[i]) << i;
}

TEST(SampleFifo, OverflowRule) {
  struct Case {
    std::uint64_t read_pos;  // before the push
    std::size_t n;
    std::uint64_t expect_read_pos;
  };
  // Capacity 10, empty ring. The rule looks at the positions after the copy.
  const Case cases[] = {
      {0, 10, 0},    // exactly one capacity ahead of the reader: no overflow
      {0, 11, 6},    // one more: reader resumes half a capacity behind the newest
      {0, 25, 20},   // a run longer than the ring
      {5, 15, 5},    // reader ahead by 5 after a settle skip: 15 - 5 = 10, no overflow
      {5, 16, 11},   // 16 - 5 = 11 > 10
      {40, 30, 40},  // reader still ahead after the push
  };
  for (const auto& c : cases) {
    SampleFifo fifo(10);
    fifo.read_pos = c.read_pos;
    fifo.push(ramp(c.n, 0));
    EXPECT_EQ(fifo.write_pos, c.n);
    EXPECT_EQ(fifo.read_pos, c.expect_read_pos) << "read_pos " << c.read_pos << " n " << c.n;
  }
}

TEST(SampleFifo, OverLongRunKeepsItsLastCapacitySamples) {
  SampleFifo fifo(4);
  fifo.push(ramp(3, 100));
  fifo.read_pos = 3;
  fifo.push(ramp(10, 0));  // totals 3..12; the ring ends holding samples 9..12 of the stream
  EXPECT_EQ(fifo.write_pos, 13u);
  EXPECT_EQ(fifo.read_pos, 11u);
  for (std::uint64_t pos = 9; pos < 13; ++pos) {
    EXPECT_EQ(fifo.buffer[pos % 4].real(), static_cast<float>(pos - 3)) << pos;
  }
}

TEST(SampleFifo, EmptyPushWakesTheReaderAndChangesNothing) {
  SampleFifo fifo(4);
  fifo.push(ramp(2, 7));
  std::atomic<bool> waiting{false};
  std::atomic<bool> woken{false};
  std::thread reader([&] {
    std::unique_lock<std::mutex> lk(fifo.lock);
    waiting = true;
    // Only a signal ends this wait early; the bound just keeps a broken ring from hanging
    // the suite. (A spurious wake-up could hide the fault, never fake it.)
    woken = fifo.data_ready.wait_for(lk, std::chrono::minutes(3)) == std::cv_status::no_timeout;
  });
  while (!waiting) std::this_thread::yield();
  // The reader holds the lock until it waits, so this push's signal reaches it.
  fifo.push({});
  reader.join();
  EXPECT_TRUE(woken) << "the empty push signalled nobody";
  EXPECT_EQ(fifo.write_pos, 2u);
  EXPECT_EQ(fifo.read_pos, 0u);
  EXPECT_EQ(fifo.buffer[0].real(), 7.0f);
}

// A producer pushes a counting sequence in uneven runs while a consumer reads blocks
// the way the measuring loop does. Every sample the consumer sees must be the right
// one for its position: a torn copy or a wrong slot shows up as a mismatch.
TEST(SampleFifo, ConcurrentProducerAndConsumerSeeAConsistentStream) {
  SampleFifo fifo(4096);
  constexpr std::uint64_t total = 2'000'000;
  std::thread producer([&] {
    std::vector<Complex> run(1500);
    std::uint64_t next = 0;
    std::size_t len = 1;
    while (next < total) {
      len = (len * 7 + 13) % run.size() + 1;
      for (std::size_t i = 0; i < len; ++i) {
        run[i] = Complex(static_cast<float>((next + i) % 1000003), 0.0f);
      }
      fifo.push(std::span<const Complex>(run.data(), len));
      next += len;
    }
  });
  std::uint64_t mismatches = 0, checked = 0;
  std::vector<Complex> block(1024);
  for (;;) {
    std::unique_lock<std::mutex> lk(fifo.lock);
    fifo.data_ready.wait_for(lk, std::chrono::milliseconds(50), [&] {
      return fifo.write_pos >= fifo.read_pos + block.size() || fifo.write_pos >= total;
    });
    if (fifo.write_pos < fifo.read_pos + block.size()) {
      if (fifo.write_pos >= total) break;
      continue;
    }
    const std::uint64_t start = fifo.read_pos;
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = fifo.buffer[(start + i) % fifo.capacity()];
    }
    fifo.read_pos += block.size();
    lk.unlock();
    for (std::size_t i = 0; i < block.size(); ++i) {
      mismatches += block[i].real() != static_cast<float>((start + i) % 1000003);
      ++checked;
    }
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace tarnvik
