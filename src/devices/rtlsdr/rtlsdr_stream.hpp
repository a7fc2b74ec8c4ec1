#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "devices/rtlsdr/rtlsdr_lib.hpp"
#include "devices/sample.hpp"
#include "devices/sample_sink.hpp"
#include "devices/sink_slot.hpp"

namespace tarnvik {

// Bytes per synchronous read: 32,768 samples.
inline constexpr int RTLSDR_READ_BYTES = 65'536;
// Samples the conversion buffer has room for before the first read grows it.
inline constexpr std::size_t RTLSDR_INITIAL_SAMPLES = 8'192;
// Failed reads in a row after which the stick is reported as probably lost.
inline constexpr std::uint32_t RTLSDR_FAILURES_REPORTED = 25;

// The stick's unsigned 8-bit value of each byte as a float, centred and scaled to about
// ±1: entry i is (i + (-127.4)) * 0.0078125, computed in single precision.
using RtlByteTable = std::array<float, 256>;
RtlByteTable make_rtlsdr_byte_table();

// The byte pairs (I first, then Q) of a read as samples; a trailing odd byte is dropped.
// `samples` is emptied first and grows only when a block is larger than any before.
void convert_rtlsdr_block(const RtlByteTable& table, std::span<const unsigned char> bytes,
                          std::vector<Complex>& samples);

// What the reading thread works with; owned by the device, freed only after the thread
// has been joined. A stick given up lets the sink go at once and keeps only the slot.
struct RtlReaderContext {
  explicit RtlReaderContext(SampleSink sink);

  std::vector<Complex> samples;
  SinkSlot sink;
  RtlByteTable byte_to_sample;
};

// The reading thread's loop: synchronous reads while `running`, one sink call per read.
// Counts failed reads (reported at the 25th in a row and on recovery), and ends by itself
// when the stick leaves the USB (-4), raising `gone` (the device_gone flag of the run that
// started it). Never closes the handle.
void rtlsdr_reader_thread(std::shared_ptr<std::atomic<bool>> running,
                          std::shared_ptr<const RtlSdrLib> lib, rtlsdr_dev* dev,
                          RtlReaderContext& context, std::atomic<bool>& gone);

}  // namespace tarnvik
