/*
 * Opens an SDRplay RSP through the loaded API and wraps it as a receiver that can be configured,
 * started, retuned, stopped and released. Every call into the API goes through
 * sdrplay_bounded_call, so a call that hangs cannot hang the caller. When one does not return,
 * give_up marks the receiver as lost, and callbacks that run when the call returns late undo what
 * it did. open_sdrplay checks the service, loads the API and hands over to open_sdrplay_device,
 * which lists, selects and reads parameters before building the SdrPlayDevice. The device then
 * runs start (Init with retries), sdrplay_update while streaming, and stop (Uninit), and its
 * destructor releases the RSP unless it was given up.
 */
#include "devices/sdrplay/sdrplay_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "base/language.hpp"
#include "devices/bounded_call.hpp"
#include "devices/c_text.hpp"
#include "devices/device_gone.hpp"
#include "devices/driver_open.hpp"
#include "devices/driver_road.hpp"
#include "devices/sdrplay/sdrplay_bounded_call.hpp"
#include "devices/sdrplay/sdrplay_models.hpp"
#include "devices/sdrplay/sdrplay_probe.hpp"
#include "platform/diagnostic.hpp"

namespace tarnvik {

namespace {

// set_sample_rate clamps every request to this range, so the eight entries of sample_rates all
// pass unchanged.
constexpr double MIN_RATE = 2'000'000.0;
constexpr double MAX_RATE = 10'660'000.0;
// At most 20 Update calls with up to 19 pauses between them, about 38 ms of sleeping in all, while
// the API reports an earlier update still in progress.
constexpr int UPDATE_ATTEMPTS = 20;
constexpr auto UPDATE_RETRY_PAUSE = std::chrono::milliseconds(2);
// start tries Init up to three times, sleeping 600 ms before the second and third tries, but only
// after Init has returned an error.
constexpr int INIT_ATTEMPTS = 3;
constexpr auto INIT_RETRY_PAUSE = std::chrono::milliseconds(600);

// The widest analogue filter that the rate still covers.
sdrplay_api_Bw_MHzT bandwidth_for(double fs) {
  // Checked from the top, so the first threshold the rate reaches wins: 10 MHz and 8.5 MHz give 8
  // MHz, 6 MHz gives 6 MHz, and anything below 5.5 MHz, such as 4 MHz, gives 1.536 MHz.
  if (fs >= 8'500'000.0) return sdrplay_api_BW_8_000;
  if (fs >= 7'500'000.0) return sdrplay_api_BW_7_000;
  if (fs >= 6'500'000.0) return sdrplay_api_BW_6_000;
  if (fs >= 5'500'000.0) return sdrplay_api_BW_5_000;
  return sdrplay_api_BW_1_536;
}

// An earlier update still being applied: the API asks to be called again.
bool update_busy(sdrplay_api_ErrT result) {
  // Only these three results make sdrplay_update try again; every other error ends its loop at
  // once.
  return result == sdrplay_api_GainUpdateError || result == sdrplay_api_RfUpdateError ||
         result == sdrplay_api_FsUpdateError;
}

// Or-ing enumerators yields an integer, so the combined bits are cast back to the enum type that
// sdrplay_api_Update takes.
sdrplay_api_ReasonForUpdateT reasons(unsigned int bits) {
  return static_cast<sdrplay_api_ReasonForUpdateT>(bits);
}

sdrplay_api_ReasonForUpdateExtension1T reasons_ext1(unsigned int bits) {
  return static_cast<sdrplay_api_ReasonForUpdateExtension1T>(bits);
}

std::string error_text(const SdrplayApi& api, sdrplay_api_ErrT result) {
  return sdrplay_error_text(api.sdrplay_api_GetErrorString, result);
}

// A text field of an API record as one line for the user.
std::string trimmed_field(const char* field, std::size_t size) {
  // The size is the array's full sizeof, which start passes for the message and function fields of
  // the error record.
  return without_controls(trim_white(c_field_text(field, size)));
}

// What a successful sdrplay_api_GetDeviceParams left out, if anything.
std::optional<std::string> missing_params(const sdrplay_api_DeviceParamsT* params) {
  // The checks run in this order, so only the first gap is reported. rxChannelB is not required,
  // because channel() falls back to rxChannelA when it is absent.
  if (params == nullptr) return "the API gave no parameter record";
  if (params->devParams == nullptr) return "the API gave no device settings (devParams)";
  if (params->rxChannelA == nullptr) return "the API gave no tuner settings (rxChannelA)";
  return std::nullopt;
}

// The API may keep the callback set beyond sdrplay_api_Init, so it lives for the process.
sdrplay_api_CallbackFnsT CALLBACKS = {sdrplay_stream_callback_a, sdrplay_stream_callback_b,
                                      sdrplay_event_callback};

// Any language other than German gets the English text.
std::string api_busy_text() {
  if (current_language() == static_cast<std::uint8_t>(Language::German)) {
    return fmt::format(
        "SDRplay: die API ist noch mit einem RSP beschäftigt, das nicht mehr antwortet \u2013 {}",
        SDRPLAY_SERVICE_ADVICE.german);
  }
  return fmt::format("SDRplay: the API is still busy with an RSP that stopped answering \u2013 {}",
                     SDRPLAY_SERVICE_ADVICE.english);
}

// The device API lock is held around the release. This is also the helper that late-return
// callbacks use, after the caller has given up waiting.
void release_now(const SdrplayApi& api, sdrplay_api_DeviceT& record) {
  api.sdrplay_api_LockDeviceApi();
  api.sdrplay_api_ReleaseDevice(&record);
  api.sdrplay_api_UnlockDeviceApi();
}

// Releases a selected RSP within the call limit; false when the release hung. The call
// gets a record of its own: should it never return, it must not hold on to the caller.
bool release_rsp(const std::shared_ptr<const SdrplayApi>& api, const sdrplay_api_DeviceT& record) {
  // The lambda owns both the record copy and a share of the API, so both stay valid for as long as
  // the call runs, however late it returns.
  auto own = std::make_shared<sdrplay_api_DeviceT>(record);
  return sdrplay_bounded_call([api, own] { release_now(*api, *own); });
}

}  // namespace

// params points into the record the API filled in. Every setting here is written into the channel
// of the chosen tuner, and the API reads it at the next sdrplay_api_Init.
SdrPlayDevice::SdrPlayDevice(std::string name, std::shared_ptr<const SdrplayApi> api,
                             const sdrplay_api_DeviceT& record, sdrplay_api_DeviceParamsT* params,
                             sdrplay_api_TunerSelectT tuner, std::chrono::milliseconds open_limit)
    : name_(std::move(name)),
      api_(std::move(api)),
      device_record_(record),
      params_(params),
      tuner_(tuner),
      hw_ver_(record.hwVer),
      open_limit_(open_limit) {
  // With tuner B this is rxChannelB when the API supplied one; otherwise it is rxChannelA.
  sdrplay_api_RxChannelParamsT& channel = channel_params();
  channel.tunerParams.ifType = sdrplay_api_IF_Zero;
  channel.tunerParams.loMode = sdrplay_api_LO_Auto;
  channel.tunerParams.gain.minGr = sdrplay_api_NORMAL_MIN_GR;
  channel.tunerParams.rfFreq.rfHz = 100'000'000.0;
  channel.ctrlParams.agc.enable = sdrplay_api_AGC_DISABLE;
  channel.ctrlParams.dcOffset.DCenable = 1;
  channel.ctrlParams.dcOffset.IQenable = 1;
  channel.ctrlParams.decimation.enable = 0;
  channel.ctrlParams.decimation.decimationFactor = 1;
  // Cannot fail: nothing is streaming yet.
  (void)set_sample_rate(6'000'000.0);
}

// stop runs first, so a running stream is Uninit-ed before the release. After a give-up nothing
// more is called, because a hung call may still be inside the API with this handle.
SdrPlayDevice::~SdrPlayDevice() {
  stop();
  if (given_up_) return;
  sdrplay_api_DeviceT record;
  {
    // device_record_ is copied under device_lock_, as every other reader does, and the copy is
    // what release_rsp hands to its own thread.
    std::lock_guard guard(device_lock_);
    record = device_record_;
  }
  if (!release_rsp(api_, record)) give_up("sdrplay_api_ReleaseDevice");
}

// Records which call hung, and for how long it was waited on, so that stopped_answering can word
// the message later.
void SdrPlayDevice::give_up(const char* call, std::chrono::milliseconds limit) {
  platform::diagnostic(
      "ERROR {}: {} did not return within {:.1f} s – receiver given up (handle leaked)", name_,
      call, std::chrono::duration<double>(limit).count());
  given_up_ = true;
  given_up_call_ = call;
  given_up_limit_ = limit;
  // The measuring loop hears of it once the samples stop.
  if (running_) gone_->store(true);
  running_ = false;
  // The stream context is retired rather than destroyed, because a call left inside the API may
  // still call back into it.
  retire_sdrplay_stream(std::move(stream_));
}

// Empty until a give-up; after one, the message names the call and the limit saved by give_up.
std::optional<std::string> SdrPlayDevice::stopped_answering() const {
  if (!given_up_) return std::nullopt;
  return stopped_answering_text(name_, given_up_call_, given_up_limit_, SDRPLAY_SERVICE_ADVICE);
}

std::vector<double> SdrPlayDevice::sample_rates() const {
  return {10'000'000.0, 8'000'000.0, 6'000'000.0, 5'000'000.0,
          4'000'000.0,  3'000'000.0, 2'400'000.0, 2'000'000.0};
}

std::pair<double, double> SdrPlayDevice::frequency_range() const {
  // Hardware version 1 starts at 10 kHz and every other version at 1 kHz; all of them top out at 2
  // GHz.
  return {hw_ver_ == 1 ? 10'000.0 : 1'000.0, 2'000'000'000.0};
}

std::vector<std::string> SdrPlayDevice::gains() const {
  std::vector<std::string> labels;
  // One label per LNA state, from "LNA 0" to one below sdrplay_lna_steps, which is the same range
  // apply_options clamps to.
  for (std::int32_t state = 0; state < sdrplay_lna_steps(hw_ver_); ++state) {
    labels.push_back(fmt::format("LNA {}", state));
  }
  return labels;
}

const sdrplay_api_RxChannelParamsT& SdrPlayDevice::channel() const {
  if (tuner_ == sdrplay_api_Tuner_B && params_->rxChannelB != nullptr) return *params_->rxChannelB;
  return *params_->rxChannelA;
}

sdrplay_api_RxChannelParamsT& SdrPlayDevice::channel_params() {
  // The non-const form reuses the const selection of A or B, so both forms always pick the same
  // record.
  return const_cast<sdrplay_api_RxChannelParamsT&>(std::as_const(*this).channel());
}

sdrplay_api_HandleT SdrPlayDevice::handle() const {
  std::lock_guard guard(device_lock_);
  return device_record_.dev;
}

std::expected<void, std::string> SdrPlayDevice::set_sample_rate(double hz) {
  // Refused while streaming. The constructor's call always succeeds, because running_ is still
  // false then.
  if (running_) {
    return std::unexpected(
        std::string("SDRplay: stop the receiver before changing the sample rate"));
  }
  // fmax/fmin rather than a plain clamp: a NaN request gives the lowest rate, not a NaN one.
  const double fs = std::fmin(std::fmax(hz, MIN_RATE), MAX_RATE);
  // No sdrplay_api_Update is issued here, so the rate and filter are picked up at the next start.
  // For example, 12 MHz is stored as 10.66 MHz, and the bandwidth is then 8 MHz.
  params_->devParams->fsFreq.fsHz = fs;
  channel_params().tunerParams.bwType = bandwidth_for(fs);
  rate_ = fs;
  return {};
}

void SdrPlayDevice::apply_options(const DeviceOptions& options) {
  // The LNA state is held to 0 up to steps−1, and the gain reduction to 20–59 dB; a request of 70
  // dB becomes 59.
  const std::int32_t lna_state =
      std::clamp(options.lna_state, std::int32_t{0}, sdrplay_lna_steps(hw_ver_) - 1);
  const std::int32_t gain_reduction =
      std::clamp(options.if_gain_reduction, std::int32_t{20}, std::int32_t{59});

  sdrplay_api_RxChannelParamsT& channel = channel_params();
  channel.tunerParams.gain.LNAstate = static_cast<unsigned char>(lna_state);
  channel.tunerParams.gain.gRdB = gain_reduction;
  // With AGC on, the 50 Hz mode is used, and the set point is always −30 dBfs.
  channel.ctrlParams.agc.enable = options.agc ? sdrplay_api_AGC_50HZ : sdrplay_api_AGC_DISABLE;
  channel.ctrlParams.agc.setPoint_dBfs = -30;

  const auto bias = static_cast<unsigned char>(options.bias_tee ? 1 : 0);
  unsigned int model_reason = 0;
  unsigned int model_reason_ext1 = 0;
  // Each model keeps its switches in its own part of the record and needs its own update bits,
  // gathered here for one extra update.
  switch (hw_ver_) {
    case 2:  // RSP2
      channel.rsp2TunerParams.biasTEnable = bias;
      // Antenna values 0 and 1 pick antenna A or B through AM port 2. Any value of 2 or more picks
      // AM port 1 and sets antenna A.
      channel.rsp2TunerParams.amPortSel =
          options.antenna >= 2 ? sdrplay_api_Rsp2_AMPORT_1 : sdrplay_api_Rsp2_AMPORT_2;
      channel.rsp2TunerParams.antennaSel = options.antenna < 2
                                               ? static_cast<sdrplay_api_Rsp2_AntennaSelectT>(
                                                     sdrplay_api_Rsp2_ANTENNA_A + options.antenna)
                                               : sdrplay_api_Rsp2_ANTENNA_A;
      model_reason = sdrplay_api_Update_Rsp2_BiasTControl | sdrplay_api_Update_Rsp2_AmPortSelect |
                     sdrplay_api_Update_Rsp2_AntennaControl;
      break;
    case 3:  // RSPduo
      channel.rspDuoTunerParams.biasTEnable = bias;
      channel.rspDuoTunerParams.tuner1AmPortSel =
          options.antenna != 0 ? sdrplay_api_RspDuo_AMPORT_1 : sdrplay_api_RspDuo_AMPORT_2;
      model_reason = sdrplay_api_Update_RspDuo_BiasTControl;
      // The AM port update is requested only when running tuner 1; with tuner 2 the port value is
      // written but not sent.
      if (tuner_ != sdrplay_api_Tuner_B) model_reason |= sdrplay_api_Update_RspDuo_AmPortSelect;
      break;
    case 4:  // RSPdx
    case 7:  // RSPdx-R2
      // The RSPdx settings live in devParams rather than the channel, and their update bits sit in
      // the extension word. Antenna values above 2 are capped at 2.
      params_->devParams->rspDxParams.biasTEnable = bias;
      params_->devParams->rspDxParams.antennaSel =
          static_cast<sdrplay_api_RspDx_AntennaSelectT>(std::min<int>(options.antenna, 2));
      model_reason_ext1 =
          sdrplay_api_Update_RspDx_BiasTControl | sdrplay_api_Update_RspDx_AntennaControl;
      break;
    case 6:    // RSP1B
    case 255:  // RSP1A
      // RSP1A and RSP1B have only the bias tee to switch here.
      channel.rsp1aTunerParams.biasTEnable = bias;
      model_reason = sdrplay_api_Update_Rsp1a_BiasTControl;
      break;
    default:  // RSP1 and unknown models have nothing to switch
      break;
  }

  // Takes effect at the next sdrplay_api_Init; the API has no update reason for it.
  params_->devParams->ppm = static_cast<double>(options.ppm);

  // Gain and AGC always go first. The model update follows only when some bits were set. Both
  // updates return at once when not streaming, and the values then wait for Init.
  sdrplay_update(reasons(sdrplay_api_Update_Ctrl_Agc | sdrplay_api_Update_Tuner_Gr),
                 sdrplay_api_Update_Ext1_None);
  if (model_reason != 0 || model_reason_ext1 != 0) {
    sdrplay_update(reasons(model_reason), reasons_ext1(model_reason_ext1));
  }
}

bool SdrPlayDevice::set_frequency(double hz) {
  // Always true: the tuning update's outcome is not passed back.
  channel_params().tunerParams.rfFreq.rfHz = hz;
  sdrplay_update(sdrplay_api_Update_Tuner_Frf, sdrplay_api_Update_Ext1_None);
  return true;
}

void SdrPlayDevice::sdrplay_update(sdrplay_api_ReasonForUpdateT reason,
                                   sdrplay_api_ReasonForUpdateExtension1T reason_ext1) {
  // When not streaming, only the stored parameters change, and Init applies them later.
  if (!running_) return;
  for (int attempt = 1; attempt <= UPDATE_ATTEMPTS; ++attempt) {
    // The result lives in a shared_ptr so a call that outlasts its limit still writes to live
    // memory. The handle is read under the device lock before the call starts.
    auto result = std::make_shared<sdrplay_api_ErrT>(sdrplay_api_Success);
    if (!sdrplay_bounded_call(
            [api = api_, dev = handle(), tuner = tuner_, reason, reason_ext1, result] {
              *result = api->sdrplay_api_Update(dev, tuner, reason, reason_ext1);
            })) {
      give_up("sdrplay_api_Update");
      return;
    }
    // Success, a non-busy error, or the 20th busy answer all end the loop. In every one of these
    // cases the API's answer is dropped.
    if (!update_busy(*result) || attempt == UPDATE_ATTEMPTS) return;
    std::this_thread::sleep_for(UPDATE_RETRY_PAUSE);
  }
}

std::expected<void, std::string> SdrPlayDevice::start(SampleSink sink) {
  // The sink is set before Init, so any callback the API makes already finds it in the context.
  const sdrplay_api_HandleT dev = handle();
  auto context = sdrplay_stream_context(api_, dev);
  context->sink = std::move(sink);  // no callback can see the context yet

  // The late callback gets its own copy of the record, so it can still release the RSP after this
  // function has returned.
  std::shared_ptr<sdrplay_api_DeviceT> record;
  {
    std::lock_guard guard(device_lock_);
    record = std::make_shared<sdrplay_api_DeviceT>(device_record_);
  }
  // Nothing when the API did not answer in time. An Init that succeeds after that streams
  // into a retired context until it is stopped, and the RSP is let go there.
  const auto init = [&]() -> std::optional<sdrplay_api_ErrT> {
    auto result = std::make_shared<sdrplay_api_ErrT>(sdrplay_api_Success);
    SdrplayStreamContext* const ctx = context.get();
    if (!sdrplay_bounded_call([api = api_, dev, ctx,
                               result] { *result = api->sdrplay_api_Init(dev, &CALLBACKS, ctx); },
                              open_limit_,
                              [api = api_, dev, result, record] {
                                if (*result == sdrplay_api_Success) api->sdrplay_api_Uninit(dev);
                                release_now(*api, *record);
                              })) {
      return std::nullopt;
    }
    return *result;
  };
  // A timeout leaves result empty and ends the retries. Only an error that was actually returned
  // is retried, so the worst case is three waits of open_limit_ plus two 600 ms pauses.
  std::optional<sdrplay_api_ErrT> result = init();
  // The service sometimes needs a moment after the previous user let the device go.
  for (int attempt = 2; result && *result != sdrplay_api_Success && attempt <= INIT_ATTEMPTS;
       ++attempt) {
    platform::diagnostic("SDRplay: start failed ({}) – trying again ({})",
                         error_text(*api_, *result), attempt);
    std::this_thread::sleep_for(INIT_RETRY_PAUSE);
    result = init();
  }
  // On timeout the device is given up with open_limit_, so its message reports the limit that was
  // waited on.
  if (!result) {
    give_up("sdrplay_api_Init", open_limit_);
    retire_sdrplay_stream(std::move(context));  // the API may call back into it for good
    return std::unexpected(open_not_answered_text(name_, open_limit_, SDRPLAY_SERVICE_ADVICE));
  }
  // Only a successful Init hands the context to stream_ and marks the receiver as running; stop
  // and give_up later retire it from there.
  if (*result == sdrplay_api_Success) {
    stream_ = std::move(context);
    // The run that starts the stream hears of a give-up, whichever run measures later.
    gone_ = device_gone_flag();
    running_ = true;
    return {};
  }

  context.reset();  // and the sink with it
  std::string detail;
  {
    std::lock_guard guard(device_lock_);
    // GetLastError may be absent from the loaded API. The record is read under device_lock_ as
    // everywhere else.
    const sdrplay_api_ErrorInfoT* info = api_->sdrplay_api_GetLastError != nullptr
                                             ? api_->sdrplay_api_GetLastError(&device_record_)
                                             : nullptr;
    if (info != nullptr) {
      const std::string message = trimmed_field(info->message, sizeof info->message);
      const std::string function = trimmed_field(info->function, sizeof info->function);
      if (!message.empty() || !function.empty()) {
        // This gives a suffix such as " [API: message – function:42]", added only when the message
        // or the function name is not blank.
        detail = fmt::format(" [API: {} – {}:{}]", message, function, info->line);
      }
    }
  }
  return std::unexpected(
      fmt::format("SDRplay: start failed – {}{}", error_text(*api_, *result), detail));
}

void SdrPlayDevice::stop() {
  if (running_) {
    // running_ is cleared before Uninit, so sdrplay_update issued from now on no longer calls the
    // API.
    running_ = false;
    // Whatever it answers, the stream is over for this receiver; a failed Uninit may
    // leave the API calling back, which the retired context absorbs.
    if (!sdrplay_bounded_call([api = api_, dev = handle()] { api->sdrplay_api_Uninit(dev); })) {
      give_up("sdrplay_api_Uninit");
    }
  }
  // This also runs when not streaming; after a give-up, stream_ has already been moved out.
  retire_sdrplay_stream(std::move(stream_));
}

SdrplayId parse_sdrplay_id(const std::string& id) {
  // "ABC:T2" gives serial "ABC" with tuner B; any other id, the empty one included, is kept whole
  // as the serial, with tuner A.
  const auto colon = id.rfind(':');
  if (colon != std::string::npos && id.compare(colon + 1, std::string::npos, "T2") == 0) {
    return {id.substr(0, colon), sdrplay_api_Tuner_B};
  }
  return {id, sdrplay_api_Tuner_A};
}

std::expected<std::unique_ptr<SdrPlayDevice>, std::string> open_sdrplay_device(
    std::shared_ptr<const SdrplayApi> api, const std::string& id,
    std::chrono::milliseconds open_limit) {
  const SdrplayId wanted = parse_sdrplay_id(id);

  // Refuses while a given-up call is still inside the API, before any new call goes in.
  if (sdrplay_api_busy()) return std::unexpected(api_busy_text());
  // The list is a call into the API like any other.
  auto listed = std::make_shared<std::vector<sdrplay_api_DeviceT>>();
  if (!sdrplay_bounded_call([api, listed] { *listed = list_sdrplay(*api); }, DEVICE_LIST_LIMIT)) {
    platform::diagnostic(
        "ERROR SDRplay: sdrplay_api_GetDevices did not return within {:.1f} s \u2013 API given up",
        std::chrono::duration<double>(DEVICE_LIST_LIMIT).count());
    return std::unexpected(
        open_not_answered_text("SDRplay", DEVICE_LIST_LIMIT, SDRPLAY_SERVICE_ADVICE));
  }
  const std::vector<sdrplay_api_DeviceT> devices = std::move(*listed);
  if (devices.empty()) {
    return std::unexpected(
        std::string("SDRplay: no RSP found (connected? in use by another program?)"));
  }
  // With no serial wanted, or a serial that is not listed, the first listed RSP is used instead of
  // failing.
  auto chosen = devices.begin();
  if (!wanted.serial.empty()) {
    chosen = std::find_if(devices.begin(), devices.end(), [&](const sdrplay_api_DeviceT& d) {
      return sdrplay_serial(d) == wanted.serial;
    });
    if (chosen == devices.end()) chosen = devices.begin();
  }

  sdrplay_api_DeviceT record = *chosen;
  sdrplay_api_TunerSelectT tuner = sdrplay_api_Tuner_A;
  // Only the RSPduo takes the tuner from the id, in single-tuner mode; every other model runs
  // tuner A whatever the id says.
  if (record.hwVer == 3) {  // the RSPduo runs one tuner on its own
    tuner = wanted.tuner;
    record.tuner = tuner;
    record.rspDuoMode = sdrplay_api_RspDuoMode_Single_Tuner;
  }
  const std::string_view model = sdrplay_model_name(record.hwVer);

  struct SelectCall {
    sdrplay_api_DeviceT record;
    sdrplay_api_ErrT result = sdrplay_api_Success;
  };
  // The call works on the copy inside SelectCall. If the select succeeds only after the open was
  // given up, the late callback releases it.
  auto select = std::make_shared<SelectCall>(SelectCall{record});
  const bool in_time = sdrplay_bounded_call(
      [api, select] {
        api->sdrplay_api_LockDeviceApi();
        select->result = api->sdrplay_api_SelectDevice(&select->record);
        api->sdrplay_api_UnlockDeviceApi();
      },
      open_limit,
      [api, select] {
        // Selected after all, when nobody wants it any more.
        if (select->result == sdrplay_api_Success) release_now(*api, select->record);
      });
  if (!in_time) {
    platform::diagnostic(
        "ERROR SDRplay {}: sdrplay_api_SelectDevice did not return within {:.1f} s – RSP given up",
        model, std::chrono::duration<double>(open_limit).count());
    return std::unexpected(open_not_answered_text(fmt::format("SDRplay {}", model), open_limit,
                                                  SDRPLAY_SERVICE_ADVICE));
  }
  // The record the call was given is copied back, so whatever SelectDevice filled in is kept.
  record = select->record;
  if (select->result != sdrplay_api_Success) {
    return std::unexpected(fmt::format("SDRplay {}: open failed – {} – in use by another program?",
                                       model, error_text(*api, select->result)));
  }
  // From here on every way out releases the RSP, until the device takes it over.
  struct Selected {
    // These refer to the locals api and record, which are declared earlier and so outlive this
    // guard's destructor.
    const std::shared_ptr<const SdrplayApi>& api;
    const sdrplay_api_DeviceT& record;
    bool owned = true;
    ~Selected() {
      // A release that hangs is only logged, because no device exists yet to be marked as given
      // up.
      if (owned && !release_rsp(api, record)) {
        platform::diagnostic(
            "ERROR SDRplay: sdrplay_api_ReleaseDevice did not return within {:.1f} s – RSP "
            "given up (handle leaked)",
            std::chrono::duration<double>(DEVICE_CALL_LIMIT).count());
      }
    }
  } selected{api, record};
  // Returning here releases the RSP through selected.
  if (open_abandoned()) return std::unexpected(std::string("SDRplay: opening was abandoned"));

  // The parameter record, asked for within the control limit; nothing when the API did not
  // answer (the RSP stays selected until that call returns: the API is busy meanwhile).
  struct ParamsCall {
    sdrplay_api_ErrT result = sdrplay_api_Success;
    sdrplay_api_DeviceParamsT* params = nullptr;
  };
  // Each call gets its own shared result, so a call that returns late writes only into memory it
  // shares.
  const auto get_params = [&]() -> std::optional<ParamsCall> {
    auto call = std::make_shared<ParamsCall>();
    if (!sdrplay_bounded_call(
            [api, dev = record.dev, call] {
              call->result = api->sdrplay_api_GetDeviceParams(dev, &call->params);
            },
            DEVICE_CONTROL_LIMIT)) {
      return std::nullopt;
    }
    return *call;
  };
  const auto params_not_answered = [&] {
    platform::diagnostic(
        "ERROR SDRplay {}: sdrplay_api_GetDeviceParams did not return within {:.1f} s \u2013 "
        "RSP given up",
        model, std::chrono::duration<double>(DEVICE_CONTROL_LIMIT).count());
    return std::unexpected(stopped_answering_text(fmt::format("SDRplay {}", model),
                                                  "sdrplay_api_GetDeviceParams",
                                                  DEVICE_CONTROL_LIMIT, SDRPLAY_SERVICE_ADVICE));
  };
  // The first answer must be complete, or the open fails. A timeout of either request also fails,
  // and the guard then releases the RSP.
  const auto got = get_params();
  if (!got) return params_not_answered();
  sdrplay_api_DeviceParamsT* params = got->params;
  // Every record written later must exist, or the device is of no use.
  const std::optional<std::string> missing = got->result != sdrplay_api_Success
                                                 ? std::optional(error_text(*api, got->result))
                                                 : missing_params(params);
  if (missing) {
    return std::unexpected(fmt::format("SDRplay: no device parameters – {}", *missing));
  }

  const std::string serial = sdrplay_serial(record);
  const std::string name = record.hwVer == 3
                               ? fmt::format("SDRplay RSPduo · SN {} · Tuner {}", serial,
                                             tuner == sdrplay_api_Tuner_B ? 2 : 1)
                               : fmt::format("SDRplay {} · SN {}", model, serial);

  // The parameters are asked for a second time. The new pointer replaces the first only when it
  // succeeds and is complete; otherwise the first, already checked, is kept.
  const auto again = get_params();
  if (!again) return params_not_answered();
  if (again->result == sdrplay_api_Success && !missing_params(again->params)) {
    params = again->params;
  }
  auto device = std::make_unique<SdrPlayDevice>(name, api, record, params, tuner, open_limit);
  // Only after construction succeeded does the device take over the release; if make_unique
  // throws, the guard still releases the RSP.
  selected.owned = false;
  return device;
}

std::expected<std::unique_ptr<SdrDevice>, std::string> open_sdrplay(const std::string& id) {
  // The order matters: the service is checked and the API loaded before anything calls into it.
  // open_limit takes its default here.
  if (auto verdict = check_sdrplay_service(); !verdict) return std::unexpected(verdict.error());
  auto api = load_sdrplay_api();
  if (!api) return std::unexpected(api.error());
  auto device = open_sdrplay_device(std::move(*api), id);
  if (!device) return std::unexpected(std::move(device.error()));
  return std::unique_ptr<SdrDevice>(std::move(*device));
}

}  // namespace tarnvik
