#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "devices/bounded_call.hpp"
#include "devices/device_gone.hpp"
#include "devices/driver_open.hpp"
#include "devices/sdr_device.hpp"
#include "devices/sdrplay/sdrplay_api.hpp"
#include "devices/sdrplay/sdrplay_lib.hpp"
#include "devices/sdrplay/sdrplay_stream.hpp"

namespace tarnvik {

// An opened SDRplay RSP, one tuner of it. Every setting is written into the API's own
// parameter records, which sdrplay_api_Init reads; once streaming, each change is also
// announced with sdrplay_api_Update. Destroying it stops streaming and releases the device.
//
// Update, Uninit and the release are bounded in time (sdrplay_bounded_call): a call that
// does not return gives the RSP up. Its handle then stays with that call: no further call
// is made for it, and a give-up while streaming raises `device_gone`.
class SdrPlayDevice final : public SdrDevice {
 public:
  // Takes over a selected device with its parameter records: writes the start values
  // into the tuner's channel and the rate 6,000,000.
  SdrPlayDevice(std::string name, std::shared_ptr<const SdrplayApi> api,
                const sdrplay_api_DeviceT& record, sdrplay_api_DeviceParamsT* params,
                sdrplay_api_TunerSelectT tuner,
                std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT);
  ~SdrPlayDevice() override;
  SdrPlayDevice(const SdrPlayDevice&) = delete;
  SdrPlayDevice& operator=(const SdrPlayDevice&) = delete;

  DeviceKind kind() const override { return DeviceKind::SdrPlay; }
  std::string name() const override { return name_; }
  double sample_rate() const override { return rate_; }
  std::vector<double> sample_rates() const override;
  std::pair<double, double> frequency_range() const override;
  bool fixed_flag_a() const override { return true; }
  double settle_time() const override { return 0.02; }
  std::vector<std::string> gains() const override;
  // Refused while streaming; clamps to 2,000,000..10,660,000 and picks the bandwidth.
  std::expected<void, std::string> set_sample_rate(double hz) override;
  void apply_options(const DeviceOptions& options) override;
  // Always accepted.
  bool set_frequency(double hz) override;
  // Three sdrplay_api_Init attempts, 600 ms apart; one that does not return within the open
  // limit gives the RSP up.
  std::expected<void, std::string> start(SampleSink sink) override;
  // Returns within the call limit even when the API hangs.
  void stop() override;
  bool is_alive() const override { return true; }
  bool fixed_flag_b() const override { return false; }
  std::optional<std::string> stopped_answering() const override;

  // The tuner this receiver drives.
  sdrplay_api_TunerSelectT tuner() const { return tuner_; }

 private:
  const sdrplay_api_RxChannelParamsT& channel() const;
  sdrplay_api_RxChannelParamsT& channel_params();
  sdrplay_api_HandleT handle() const;
  // Announces changed fields once streaming; before sdrplay_api_Init it does nothing, as
  // the API reads the records when it starts.
  void sdrplay_update(sdrplay_api_ReasonForUpdateT reason,
                      sdrplay_api_ReasonForUpdateExtension1T reason_ext1);
  // After `call` did not return within `limit`: says so and lets the stream and the handle
  // go.
  void give_up(const char* call, std::chrono::milliseconds limit = DEVICE_CALL_LIMIT);

  std::string name_;
  std::shared_ptr<const SdrplayApi> api_;
  // Guards the record; held only to read the handle or around the API's device calls.
  mutable std::mutex device_lock_;
  sdrplay_api_DeviceT device_record_;
  sdrplay_api_DeviceParamsT* params_;  // owned by the API, written in place
  double rate_ = 6'000'000.0;
  std::unique_ptr<SdrplayStreamContext> stream_;
  sdrplay_api_TunerSelectT tuner_;
  bool running_ = false;
  bool given_up_ = false;
  const char* given_up_call_ = "";  // the call that was given up, with its limit
  std::chrono::milliseconds given_up_limit_{0};
  DeviceGoneFlag gone_;  // device_gone of the run that started the stream
  std::uint8_t hw_ver_;
  std::chrono::milliseconds open_limit_;
};

// An RSP id: the serial, with ":T2" appended for tuner 2 of an RSPduo.
struct SdrplayId {
  std::string serial;
  sdrplay_api_TunerSelectT tuner = sdrplay_api_Tuner_A;
};

SdrplayId parse_sdrplay_id(const std::string& id);

// Selects and opens the RSP the id names through the loaded API; a serial that is not
// attached opens the first RSP. Refused while a call given up is still inside the API.
// Selecting, and later starting, is given up after `open_limit`; an RSP selected or
// started after that is let go at once.
std::expected<std::unique_ptr<SdrPlayDevice>, std::string> open_sdrplay_device(
    std::shared_ptr<const SdrplayApi> api, const std::string& id,
    std::chrono::milliseconds open_limit = DEVICE_OPEN_LIMIT);

// Opens the SDRplay RSP with the serial in the id (":T2" selects tuner 2 of an RSPduo),
// after the service probe and the API lookup, whose failure texts are returned unchanged.
std::expected<std::unique_ptr<SdrDevice>, std::string> open_sdrplay(const std::string& id);

}  // namespace tarnvik
