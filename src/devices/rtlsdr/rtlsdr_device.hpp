#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_gone.hpp"
#include "devices/driver_open.hpp"
#include "devices/driver_road.hpp"
#include "devices/rtlsdr/rtlsdr_lib.hpp"
#include "devices/rtlsdr/rtlsdr_list.hpp"
#include "devices/rtlsdr/rtlsdr_stream.hpp"
#include "devices/sdr_device.hpp"

namespace tarnvik {

// How long stop waits for the reading thread before it gives the stick up.
inline constexpr std::chrono::milliseconds RTLSDR_STOP_LIMIT{1'500};

// An opened RTL-SDR stick (or one KrakenSDR channel). A reading thread of its own makes
// synchronous 64 KiB reads while streaming. Every call into the driver takes the stick's
// DriverRoad. A stick whose reading thread or one of whose calls hangs in the driver is
// given up: it makes no further call and refuses to start again, and its handle and the
// thread's context stay allocated until the hung call has come back, since it may still
// use them (the sink and its ring are let go at once); only then is the handle closed.
class RtlSdrDevice final : public SdrDevice {
 public:
  RtlSdrDevice(std::shared_ptr<const RtlSdrLib> lib, rtlsdr_dev* dev, DriverRoad road,
               std::string name, std::vector<int> tuner_gains,
               std::optional<std::uint8_t> kraken_channel);
  ~RtlSdrDevice() override;
  RtlSdrDevice(const RtlSdrDevice&) = delete;
  RtlSdrDevice& operator=(const RtlSdrDevice&) = delete;

  DeviceKind kind() const override { return DeviceKind::RtlSdr; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  std::vector<double> sample_rates() const override;
  std::pair<double, double> frequency_range() const override;
  bool fixed_flag_a() const override { return true; }
  double settle_time() const override { return 0.012; }
  std::vector<std::string> gains() const override;
  std::expected<void, std::string> set_sample_rate(double hz) override;
  void apply_options(const DeviceOptions& options) override;
  bool set_frequency(double hz) override;
  std::expected<void, std::string> start(SampleSink sink) override;
  void stop() override;
  // A lost stick is reported through device_gone instead.
  bool is_alive() const override { return true; }
  bool fixed_flag_b() const override { return false; }
  std::optional<std::string> stopped_answering() const override;

 private:
  void set_direct_sampling(std::uint8_t mode);
  // One control call on the stick's handle, within DEVICE_CONTROL_LIMIT; nothing when it
  // was given up or not made.
  template <class F>
  std::optional<int> control(std::string_view what, F call) {
    return road_.call(what, DEVICE_CONTROL_LIMIT,
                      [lib = lib_, dev = dev_, call] { return call(*lib, dev); });
  }

  std::string name_;
  std::vector<int> tuner_gains_;  // tenths of a dB, in the driver's order
  std::shared_ptr<const RtlSdrLib> lib_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  rtlsdr_dev* dev_;
  DriverRoad road_;
  double rate_ = 2'400'000.0;
  std::shared_ptr<std::thread> reader_;
  // A reader the stick was given up with: the close joins it before it closes the handle.
  std::shared_ptr<std::thread> abandoned_reader_;
  std::shared_ptr<RtlReaderContext> reader_context_;
  bool kraken_ = false;
  std::uint8_t kraken_channel_ = 0;
  DeviceGoneFlag gone_;                       // device_gone of the run that started the stick
  std::uint8_t direct_sampling_mode_ = 0;     // 3 = chosen by the next tuning
  std::uint8_t direct_sampling_applied_ = 0;  // what the driver last accepted
};

// Opens librtlsdr's stick number `index` at 2.4 MS/s, or says why it could not.
// Opening is given up after `open_limit`; the stick then counts as still inside the driver
// until the open returns, and is closed at once when it does. The count and list of the
// sticks made first, and every call after the open, take their own limits.
std::expected<std::unique_ptr<RtlSdrDevice>, std::string> open_rtlsdr(
    const RtlSdrLoader& load, std::uint32_t index,
    std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT);

// Why a stick could not be opened: for the user, with advice in the interface language,
// and in English for a diagnostic line.
struct RtlOpenFailure {
  std::string text;
  std::string english;
};
std::expected<std::unique_ptr<RtlSdrDevice>, RtlOpenFailure> try_open_rtlsdr(
    const RtlSdrLoader& load, std::uint32_t index,
    std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT);
std::expected<std::unique_ptr<RtlSdrDevice>, std::string> open_rtlsdr(std::uint32_t index);

}  // namespace tarnvik
