#include "devices/rtlsdr/rtlsdr_stream.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/diagnostic.hpp"

namespace tarnvik {

namespace {

// librtlsdr passes libusb's code for a device that has left the bus.
constexpr int LIBUSB_ERROR_NO_DEVICE = -4;
constexpr auto FAILED_READ_PAUSE = std::chrono::milliseconds(20);

}  // namespace

RtlByteTable make_rtlsdr_byte_table() {
  RtlByteTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Two single-precision steps, in this order, so every entry is reproducible.
    const float centred = static_cast<float>(i) + (-127.4f);
    table[i] = centred * 0.0078125f;
  }
  return table;
}

void convert_rtlsdr_block(const RtlByteTable& table, std::span<const unsigned char> bytes,
                          std::vector<Complex>& samples) {
  const std::size_t pairs = bytes.size() / 2;
  samples.resize(pairs);
  const unsigned char* in = bytes.data();
  Complex* out = samples.data();
  for (std::size_t k = 0; k < pairs; ++k) {
    out[k] = Complex(table[in[2 * k]], table[in[2 * k + 1]]);
  }
}

RtlReaderContext::RtlReaderContext(SampleSink sink_in)
    : sink(std::move(sink_in)), byte_to_sample(make_rtlsdr_byte_table()) {
  samples.reserve(RTLSDR_INITIAL_SAMPLES);
}

void rtlsdr_reader_thread(std::shared_ptr<std::atomic<bool>> running,
                          std::shared_ptr<const RtlSdrLib> lib, rtlsdr_dev* dev,
                          RtlReaderContext& context, std::atomic<bool>& gone) {
  std::vector<unsigned char> buffer(RTLSDR_READ_BYTES, 0);
  std::uint32_t failures = 0;
  while (running->load()) {
    int n = 0;
    const int r = lib->rtlsdr_read_sync(dev, buffer.data(), RTLSDR_READ_BYTES, &n);
    if (r == LIBUSB_ERROR_NO_DEVICE) {
      platform::diagnostic(
          "ERROR RTL-SDR: stick gone from the USB (libusb {}) \u2013 stopped reading", r);
      // A reader already told to stop (or given up in a hung read) belongs to no measurement
      // any more: a late departure of its stick must not end the next one.
      if (running->load()) gone.store(true);
      break;
    }
    if (r < 0) {
      if (failures < UINT32_MAX) ++failures;
      if (failures == RTLSDR_FAILURES_REPORTED) {
        platform::diagnostic(
            "ERROR RTL-SDR: read failed {}\u00D7 in a row (libusb {}) \u2013 stick lost?", failures,
            r);
      }
      std::this_thread::sleep_for(FAILED_READ_PAUSE);
      continue;
    }
    if (failures >= RTLSDR_FAILURES_REPORTED) {
      platform::diagnostic("RTL-SDR: reading again after {} failed reads", failures);
    }
    failures = 0;
    if (n <= 0) continue;
    // Never trust a driver to report more than it was given room for.
    const auto got = static_cast<std::size_t>(std::min(n, RTLSDR_READ_BYTES));
    convert_rtlsdr_block(context.byte_to_sample, std::span(buffer.data(), got), context.samples);
    context.sink.deliver(std::span<const Complex>(context.samples));
  }
}

}  // namespace tarnvik
