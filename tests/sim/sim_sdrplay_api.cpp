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
// sdrplay_api_GetErrorString names the codes 0, 1, 4, 5 and 6 and has no text for others.
//
// Built three times: complete; without sdrplay_api_Update (SIM_WITHOUT_UPDATE); without
// sdrplay_api_GetLastError (SIM_WITHOUT_GET_LAST_ERROR).

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <thread>

#include "devices/sdrplay/sdrplay_api.hpp"
#include "sim_support.hpp"

using namespace tarnvik;

namespace {

sim::Control CONTROL("TARNVIK_SIM_SDRPLAY");

// One attached RSP as the API keeps it once selected; its address is the device handle.
struct SimRsp {
  std::string serial;
  sdrplay_api_DevParamsT dev_params{};
  sdrplay_api_RxChannelParamsT channel_a{};
  sdrplay_api_RxChannelParamsT channel_b{};
  sdrplay_api_DeviceParamsT params{};
  sdrplay_api_CallbackFnsT callbacks{};
  void* context = nullptr;
  sdrplay_api_ErrorInfoT last_error{};
};

std::mutex RSPS_LOCK;
std::deque<SimRsp> RSPS;  // a deque keeps handles valid as RSPs are added

int int_setting(const char* key) {
  return static_cast<int>(CONTROL.settings().integer(key, 0));
}

SimRsp* rsp_for(sdrplay_api_HandleT dev) {
  return static_cast<SimRsp*>(dev);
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
  CONTROL.log("sdrplay_api_Init()");
  const int result = int_setting("init_result");
  if (result != 0) return static_cast<sdrplay_api_ErrT>(result);
  rsp_for(dev)->callbacks = *callbackFns;
  rsp_for(dev)->context = cbContext;
  return sdrplay_api_Success;
}

SIM_EXPORT sdrplay_api_ErrT sdrplay_api_Uninit(sdrplay_api_HandleT dev) {
  CONTROL.log("sdrplay_api_Uninit()");
  rsp_for(dev)->callbacks = {};
  rsp_for(dev)->context = nullptr;
  return sdrplay_api_Success;
}

#ifndef SIM_WITHOUT_UPDATE
SIM_EXPORT sdrplay_api_ErrT sdrplay_api_Update(sdrplay_api_HandleT, sdrplay_api_TunerSelectT tuner,
                                               sdrplay_api_ReasonForUpdateT reasonForUpdate,
                                               sdrplay_api_ReasonForUpdateExtension1T reasonExt1) {
  CONTROL.log(fmt::format("sdrplay_api_Update({}, {:#x}, {:#x})", static_cast<int>(tuner),
                          static_cast<unsigned>(reasonForUpdate),
                          static_cast<unsigned>(reasonExt1)));
  return static_cast<sdrplay_api_ErrT>(int_setting("update_result"));
}
#endif

#ifndef SIM_WITHOUT_GET_LAST_ERROR
SIM_EXPORT sdrplay_api_ErrorInfoT* sdrplay_api_GetLastError(sdrplay_api_DeviceT* device) {
  CONTROL.log("sdrplay_api_GetLastError()");
  if (device == nullptr || device->dev == nullptr) return nullptr;
  return &rsp_for(device->dev)->last_error;
}
#endif
