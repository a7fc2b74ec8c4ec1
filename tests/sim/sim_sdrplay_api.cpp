// Stand-in SDRplay API, built on the program's own API header.
//
// Settings (see sim_support.hpp; environment variable TARNVIK_SIM_SDRPLAY):
//   version=V         what sdrplay_api_ApiVersion reports (default 3.15); "none" writes
//                     nothing
//   open_result=R     result of sdrplay_api_Open (default 0)
//   count=N           RSPs attached (default: as many as serials, else 1)
//   serials=a,b       serial numbers by position (default SIM0001, SIM0002, …)
//   hw=a,b            hardware versions by position (default 1, the RSP1)
//   devices_result=R  result of sdrplay_api_GetDevices (default 0)
//   search=MODE       what sdrplay_api_GetDevices does: normal (default), crash (the
//                     process dies of a segmentation fault) or hang (never returns)
//   select_result=R, params_result=R, init_result=R, update_result=R
//                     results of those entry points (default 0)
//   init_failures=N   only the first N sdrplay_api_Init calls of each selected RSP fail,
//                     with init_result (default 1 then); without it init_result is every
//                     call's result
//   error_message=T, error_function=T, error_line=N
//                     the last-error record a failed sdrplay_api_Init leaves behind
//   busy_updates=N    the first N sdrplay_api_Update calls of each selected RSP answer
//                     busy_result (default 4: an earlier update still being applied)
//   overload=T        raise one power-overload event for tuner T when streaming begins
//   stream=a|b|off    the stream callback that delivers the samples (default: b when the
//                     RSP was selected on tuner B, else a); off delivers nothing
//   tone_rf=HZ        a carrier at this radio frequency (default: noise only)
//   tone_amp=A        its amplitude in ADC counts (default 300)
//   noise=S           Gaussian noise, rms per component in ADC counts (default 300)
//   packet=N          samples per stream callback (default 1008)
// sdrplay_api_GetErrorString names the codes 0, 1, 4, 5 and 6 and has no text for others.
// The call log names a selected RSP by its serial.
//
// Streaming: from sdrplay_api_Init to sdrplay_api_Uninit a thread of the stand-in calls the
// stream callback with 16-bit I/Q at the rate in fsFreq, paced to real time. It replays
// 0.1 s of signal made once at sdrplay_api_Init, so the carrier sits on a 10 Hz grid at
// its offset from the rfHz of that moment and the simulation costs little CPU.
//
// Built three times: complete; without sdrplay_api_Update (SIM_WITHOUT_UPDATE); without
// sdrplay_api_GetLastError (SIM_WITHOUT_GET_LAST_ERROR).

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "devices/sdrplay/sdrplay_api.hpp"
#include "sim_support.hpp"

using namespace tarnvik;

namespace {

sim::Control CONTROL("TARNVIK_SIM_SDRPLAY");

// One attached RSP as the API keeps it once selected; its address is the device handle.
struct SimRsp {
  std::string serial;
  sdrplay_api_TunerSelectT tuner = sdrplay_api_Tuner_A;
  sdrplay_api_DevParamsT dev_params{};
  sdrplay_api_RxChannelParamsT channel_a{};
  sdrplay_api_RxChannelParamsT channel_b{};
  sdrplay_api_DeviceParamsT params{};
  sdrplay_api_CallbackFnsT callbacks{};
  void* context = nullptr;
  sdrplay_api_ErrorInfoT last_error{};
  std::atomic<int> inits{0};
  std::atomic<int> updates{0};
  std::atomic<bool> streaming{false};
  std::thread streamer;

  ~SimRsp() { stop_streaming(); }

  void stop_streaming() {
    streaming = false;
    if (streamer.joinable()) streamer.join();
  }
};

std::mutex RSPS_LOCK;
std::deque<SimRsp> RSPS;  // a deque keeps handles valid as RSPs are added

int int_setting(const char* key) {
  return static_cast<int>(CONTROL.settings().integer(key, 0));
}

SimRsp* rsp_for(sdrplay_api_HandleT dev) {
  return static_cast<SimRsp*>(dev);
}

void copy_text(char* field, std::size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

// 0.1 s of a carrier in noise as 16-bit I/Q, with the first packet repeated at the end so
// that every packet starting inside the 0.1 s is one contiguous run.
struct Recording {
  std::vector<short> i;
  std::vector<short> q;
  std::size_t length = 0;
};

Recording record_signal(const sim::Settings& settings, double fs, double rf, std::size_t packet) {
  Recording rec;
  rec.length = std::max<std::size_t>(static_cast<std::size_t>(std::llround(fs / 10.0)), packet);
  const double amp = settings.has("tone_rf") ? settings.real("tone_amp", 300.0) : 0.0;
  // Whole cycles in the recording, so that the replay joins without a phase step.
  const double cycles = std::round((settings.real("tone_rf", rf) - rf) * 0.1);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, settings.real("noise", 300.0));
  auto adc = [](double v) {
    return static_cast<short>(std::clamp(std::lround(v), -32768L, 32767L));
  };
  rec.i.resize(rec.length + packet);
  rec.q.resize(rec.length + packet);
  for (std::size_t n = 0; n < rec.length; ++n) {
    const double phase =
        2.0 * std::numbers::pi * cycles * static_cast<double>(n) / static_cast<double>(rec.length);
    rec.i[n] = adc(amp * std::cos(phase) + noise(rng));
    rec.q[n] = adc(amp * std::sin(phase) + noise(rng));
  }
  std::copy_n(rec.i.begin(), packet, rec.i.begin() + static_cast<std::ptrdiff_t>(rec.length));
  std::copy_n(rec.q.begin(), packet, rec.q.begin() + static_cast<std::ptrdiff_t>(rec.length));
  return rec;
}

// The API's stream thread: an optional overload event, then packets at the sample rate.
void stream(SimRsp& rsp, sdrplay_api_StreamCallback_t deliver, Recording rec, std::size_t packet,
            double fs, long long overload_tuner) {
  if (overload_tuner != 0 && rsp.callbacks.EventCbFn != nullptr) {
    sdrplay_api_EventParamsT event{};
    rsp.callbacks.EventCbFn(sdrplay_api_PowerOverloadChange,
                            static_cast<sdrplay_api_TunerSelectT>(overload_tuner), &event,
                            rsp.context);
  }
  if (deliver == nullptr) return;
  sdrplay_api_StreamCbParamsT params{};
  const auto start = std::chrono::steady_clock::now();
  std::size_t at = 0;
  unsigned long long sent = 0;
  while (rsp.streaming) {
    params.numSamples = static_cast<unsigned int>(packet);
    deliver(rec.i.data() + at, rec.q.data() + at, &params, static_cast<unsigned int>(packet),
            sent == 0 ? 1 : 0, rsp.context);
    at = (at + packet) % rec.length;
    sent += packet;
    // Pace to real time, in steps of a few packets rather than one wake-up each.
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(sent) / fs));
    if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(2)) {
      std::this_thread::sleep_until(due);
    }
  }
}

void start_streaming(SimRsp& rsp) {
  const auto settings = CONTROL.settings();
  const std::string which = settings.text("stream", rsp.tuner == sdrplay_api_Tuner_B ? "b" : "a");
  sdrplay_api_StreamCallback_t deliver = which == "a"   ? rsp.callbacks.StreamACbFn
                                         : which == "b" ? rsp.callbacks.StreamBCbFn
                                                        : nullptr;
  const double fs = rsp.dev_params.fsFreq.fsHz > 0 ? rsp.dev_params.fsFreq.fsHz : 2'000'000.0;
  const auto& channel =
      rsp.tuner == sdrplay_api_Tuner_B && rsp.params.rxChannelB ? rsp.channel_b : rsp.channel_a;
  const auto packet = static_cast<std::size_t>(std::max(1LL, settings.integer("packet", 1008)));
  Recording rec = deliver != nullptr
                      ? record_signal(settings, fs, channel.tunerParams.rfFreq.rfHz, packet)
                      : Recording{};
  rsp.streaming = true;
  rsp.streamer = std::thread(stream, std::ref(rsp), deliver, std::move(rec), packet, fs,
                             settings.integer("overload", 0));
}

}  // namespace

SIM_CONTROL_EXPORTS(CONTROL)

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_Open() {
  CONTROL.log("sdrplay_api_Open()");
  return static_cast<sdrplay_api_ErrT>(int_setting("open_result"));
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_ApiVersion(float* apiVer) {
  CONTROL.log("sdrplay_api_ApiVersion()");
  const auto settings = CONTROL.settings();
  if (settings.text("version", "") != "none") {
    *apiVer = static_cast<float>(settings.real("version", 3.15));
  }
  return sdrplay_api_Success;
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_LockDeviceApi() {
  CONTROL.log("sdrplay_api_LockDeviceApi()");
  return sdrplay_api_Success;
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_UnlockDeviceApi() {
  CONTROL.log("sdrplay_api_UnlockDeviceApi()");
  return sdrplay_api_Success;
}

// Writes at most maxDevs records but counts every attached RSP, so callers must clamp.
SIM_EXPORT sdrplay_api_ErrT sdrplay_api_GetDevices(sdrplay_api_DeviceT* devices,
                                                   unsigned int* numDevs, unsigned int maxDevs) {
  CONTROL.log(fmt::format("sdrplay_api_GetDevices({})", maxDevs));
  const auto settings = CONTROL.settings();
  const auto search = settings.text("search", "normal");
  if (search == "crash") std::raise(SIGSEGV);
  if (search == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const int result = static_cast<int>(settings.integer("devices_result", 0));
  if (result != 0) return static_cast<sdrplay_api_ErrT>(result);

  const auto serials = settings.list("serials");
  const auto hw = settings.list("hw");
  const auto count = static_cast<unsigned int>(
      settings.integer("count", serials.empty() ? 1 : static_cast<long long>(serials.size())));
  for (unsigned int i = 0; i < count && i < maxDevs; ++i) {
    sdrplay_api_DeviceT& device = devices[i];
    device = sdrplay_api_DeviceT{};
    const auto serial = i < serials.size() ? serials[i] : fmt::format("SIM{:04}", i + 1);
    std::snprintf(device.SerNo, sizeof device.SerNo, "%s", serial.c_str());
    device.hwVer = static_cast<unsigned char>(i < hw.size() ? sim::parse_integer(hw[i]) : 1);
    device.tuner = sdrplay_api_Tuner_A;
  }
  *numDevs = count;
  return sdrplay_api_Success;
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_SelectDevice(sdrplay_api_DeviceT* device) {
  CONTROL.log(fmt::format("sdrplay_api_SelectDevice({}, tuner {}, mode {})", device->SerNo,
                          static_cast<int>(device->tuner), static_cast<int>(device->rspDuoMode)));
  const int result = int_setting("select_result");
  if (result != 0) return static_cast<sdrplay_api_ErrT>(result);
  std::lock_guard guard(RSPS_LOCK);
  SimRsp& rsp = RSPS.emplace_back();
  rsp.serial = device->SerNo;
  rsp.tuner = device->tuner;
  rsp.params = {&rsp.dev_params, &rsp.channel_a, device->hwVer == 3 ? &rsp.channel_b : nullptr};
  device->dev = &rsp;
  return sdrplay_api_Success;
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_ReleaseDevice(sdrplay_api_DeviceT* device) {
  CONTROL.log(fmt::format("sdrplay_api_ReleaseDevice({})", device->SerNo));
  return sdrplay_api_Success;
}

SIM_EXPORT const char* sdrplay_api_GetErrorString(sdrplay_api_ErrT err) {
  switch (err) {
    case sdrplay_api_Success:
      return "sdrplay_api_Success";
    case sdrplay_api_Fail:
      return "sdrplay_api_Fail";
    case sdrplay_api_GainUpdateError:
      return "sdrplay_api_GainUpdateError";
    case sdrplay_api_RfUpdateError:
      return "sdrplay_api_RfUpdateError";
    case sdrplay_api_FsUpdateError:
      return "sdrplay_api_FsUpdateError";
  }
  return nullptr;
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_GetDeviceParams(sdrplay_api_HandleT dev,
                                                        sdrplay_api_DeviceParamsT** deviceParams) {
  CONTROL.log("sdrplay_api_GetDeviceParams()");
  const int result = int_setting("params_result");
  if (result != 0) return static_cast<sdrplay_api_ErrT>(result);
  *deviceParams = &rsp_for(dev)->params;
  return sdrplay_api_Success;
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_Init(sdrplay_api_HandleT dev,
                                             sdrplay_api_CallbackFnsT* callbackFns,
                                             void* cbContext) {
  SimRsp& rsp = *rsp_for(dev);
  CONTROL.log(fmt::format("sdrplay_api_Init({})", rsp.serial));
  const auto settings = CONTROL.settings();
  const int call = ++rsp.inits;
  const bool limited = settings.has("init_failures");
  const int result = static_cast<int>(settings.integer("init_result", limited ? 1 : 0));
  if (result != 0 && (!limited || call <= settings.integer("init_failures", 0))) {
    copy_text(rsp.last_error.message, sizeof rsp.last_error.message,
              settings.text("error_message", ""));
    copy_text(rsp.last_error.function, sizeof rsp.last_error.function,
              settings.text("error_function", ""));
    rsp.last_error.line = static_cast<int>(settings.integer("error_line", 0));
    return static_cast<sdrplay_api_ErrT>(result);
  }
  if (rsp.streaming) return sdrplay_api_Fail;  // already initialised
  rsp.callbacks = *callbackFns;
  rsp.context = cbContext;
  start_streaming(rsp);
  return sdrplay_api_Success;
}

// Returns once the stream thread has delivered its last packet.
SIM_EXPORT sdrplay_api_ErrT sdrplay_api_Uninit(sdrplay_api_HandleT dev) {
  SimRsp& rsp = *rsp_for(dev);
  CONTROL.log(fmt::format("sdrplay_api_Uninit({})", rsp.serial));
  rsp.stop_streaming();
  rsp.callbacks = {};
  rsp.context = nullptr;
  return sdrplay_api_Success;
}

#ifndef SIM_WITHOUT_UPDATE
// Logged as "sdrplay_api_Update(serial, tuner, reasons, extension reasons)".
SIM_EXPORT sdrplay_api_ErrT sdrplay_api_Update(sdrplay_api_HandleT dev,
                                               sdrplay_api_TunerSelectT tuner,
                                               sdrplay_api_ReasonForUpdateT reasonForUpdate,
                                               sdrplay_api_ReasonForUpdateExtension1T reasonExt1) {
  SimRsp& rsp = *rsp_for(dev);
  CONTROL.log(fmt::format("sdrplay_api_Update({}, {}, {:#x}, {:#x})", rsp.serial,
                          static_cast<int>(tuner), static_cast<unsigned>(reasonForUpdate),
                          static_cast<unsigned>(reasonExt1)));
  const auto settings = CONTROL.settings();
  if (++rsp.updates <= settings.integer("busy_updates", 0)) {
    return static_cast<sdrplay_api_ErrT>(settings.integer("busy_result", 4));
  }
  return static_cast<sdrplay_api_ErrT>(settings.integer("update_result", 0));
}
#endif

#ifndef SIM_WITHOUT_GET_LAST_ERROR
SIM_EXPORT sdrplay_api_ErrorInfoT* sdrplay_api_GetLastError(sdrplay_api_DeviceT* device) {
  CONTROL.log("sdrplay_api_GetLastError()");
  if (device == nullptr || device->dev == nullptr) return nullptr;
  return &rsp_for(device->dev)->last_error;
}
#endif
