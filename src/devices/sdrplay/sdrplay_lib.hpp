#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "devices/sdrplay/sdrplay_api.hpp"
#include "platform/dynamic_library.hpp"

namespace tarnvik {

// The loaded, opened SDRplay API: its entry points and the version it reported. Made once
// and shared read-only; sdrplay_api_GetLastError is null when the API lacks it.
struct SdrplayApi {
  platform::DynamicLibrary module;
  float version = 0.0f;

  sdrplay_api_Open_t sdrplay_api_Open = nullptr;
  sdrplay_api_ApiVersion_t sdrplay_api_ApiVersion = nullptr;
  sdrplay_api_LockDeviceApi_t sdrplay_api_LockDeviceApi = nullptr;
  sdrplay_api_UnlockDeviceApi_t sdrplay_api_UnlockDeviceApi = nullptr;
  sdrplay_api_GetDevices_t sdrplay_api_GetDevices = nullptr;
  sdrplay_api_SelectDevice_t sdrplay_api_SelectDevice = nullptr;
  sdrplay_api_ReleaseDevice_t sdrplay_api_ReleaseDevice = nullptr;
  sdrplay_api_GetErrorString_t sdrplay_api_GetErrorString = nullptr;
  sdrplay_api_GetDeviceParams_t sdrplay_api_GetDeviceParams = nullptr;
  sdrplay_api_Init_t sdrplay_api_Init = nullptr;
  sdrplay_api_Uninit_t sdrplay_api_Uninit = nullptr;
  sdrplay_api_Update_t sdrplay_api_Update = nullptr;
  sdrplay_api_GetLastError_t sdrplay_api_GetLastError = nullptr;
};

// Most devices one search asks the API for.
inline constexpr unsigned int SDRPLAY_MAX_DEVICES = 16;

// The files the API is looked for in, in order: where the vendor's installer puts it,
// then the bare name through the system search.
std::vector<std::string> sdrplay_api_candidates();

// One full lookup over the given candidates: load, resolve, open, read and test the
// version. Writes the "loaded from" line to standard error when a candidate loads.
std::expected<std::shared_ptr<const SdrplayApi>, std::string> lookup_sdrplay_api(
    const std::vector<std::string>& candidates);

// The API for this process: the first call performs the lookup, every later call (from
// any thread) gets the same outcome, success or failure, for the rest of the run.
std::expected<std::shared_ptr<const SdrplayApi>, std::string> load_sdrplay_api();

// "{API text} ({code})", or "error {code}" when the API has no text for the code; control
// characters in the API's text are replaced by U+FFFD.
std::string sdrplay_error_text(sdrplay_api_GetErrorString_t get_error_string, std::int32_t code);

// The attached RSPs, at most 16, in the API's order; a record with an empty serial number
// is no device and left out. A failed search writes "SDRplay GetDevices: …" to standard
// error and gives none.
std::vector<sdrplay_api_DeviceT> list_sdrplay(const SdrplayApi& api);

// The record's serial number as text, white space trimmed, control characters replaced
// by U+FFFD.
std::string sdrplay_serial(const sdrplay_api_DeviceT& device);

}  // namespace tarnvik
