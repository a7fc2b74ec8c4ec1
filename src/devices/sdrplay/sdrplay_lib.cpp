#include "devices/sdrplay/sdrplay_lib.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "devices/c_text.hpp"
#include "devices/driver_library.hpp"
#include "platform/diagnostic.hpp"

namespace tarnvik {

namespace {

// Lookup order matters: the first missing required entry point names the failure.
void resolve_sdrplay(EntryResolver& r, SdrplayApi& api) {
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_Open);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_ApiVersion);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_LockDeviceApi);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_UnlockDeviceApi);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_GetDevices);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_SelectDevice);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_ReleaseDevice);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_GetErrorString);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_GetDeviceParams);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_Init);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_Uninit);
  TARNVIK_REQUIRED_ENTRY(r, api, sdrplay_api_Update);
  TARNVIK_OPTIONAL_ENTRY(r, api, sdrplay_api_GetLastError);
}

// The first candidate that loads decides the outcome; this finishes the job with it.
std::expected<std::shared_ptr<const SdrplayApi>, std::string> open_loaded_api(
    platform::DynamicLibrary module, const std::string& candidate) {
  auto api = std::make_shared<SdrplayApi>();
  EntryResolver resolver(module, "SDRplay API");
  resolve_sdrplay(resolver, *api);
  if (resolver.error()) return std::unexpected(*resolver.error());

  // Whatever sdrplay_api_Open starts (threads, callbacks into the library) must keep its code
  // mapped, so from this call on the library is never unloaded, whatever the outcome.
  module.keep_loaded();
  const sdrplay_api_ErrT opened = api->sdrplay_api_Open();
  if (opened != sdrplay_api_Success) {
    return std::unexpected(
        fmt::format("SDRplay API: open failed – {} (is the SDRplay API service running?)",
                    sdrplay_error_text(api->sdrplay_api_GetErrorString, opened)));
  }

  // The result is not checked: an API that writes nothing leaves 0.0, which fails below.
  float version = 0.0f;
  api->sdrplay_api_ApiVersion(&version);
  platform::diagnostic("SDRplay API {:.2f} loaded from {}", version, candidate);
  // NaN and infinity are no version at all; NaN would also pass a plain "below" test.
  if (!std::isfinite(version) || version < 3.069f) {
    return std::unexpected(fmt::format(
        "SDRplay API {:.2f} is too old – please install API 3.x (3.07 or newer)", version));
  }

  // Compared at the two decimals the line shows: 3.15 as any float is still 3.15.
  if (version >= 3.155f) {
    platform::diagnostic(
        "SDRplay API {:.2f} is newer than 3.15 – its records are assumed to be those of 3.15",
        version);
  }

  api->version = version;
  api->module = std::move(module);
  return api;
}

}  // namespace

std::vector<std::string> sdrplay_api_candidates() {
  return {"/usr/local/lib/libsdrplay_api.so.3", "libsdrplay_api.so.3"};
}

std::expected<std::shared_ptr<const SdrplayApi>, std::string> lookup_sdrplay_api(
    const std::vector<std::string>& candidates) {
  std::string kept_error;
  for (const auto& candidate : candidates) {
    if (absent_candidate(candidate)) continue;  // nothing there: keep the error
    auto module = platform::DynamicLibrary::open(candidate);
    if (!module) {
      kept_error = fmt::format("SDRplay API: {}", module.error());
      continue;
    }
    return open_loaded_api(std::move(*module), candidate);
  }
  return std::unexpected(std::move(kept_error));
}

std::expected<std::shared_ptr<const SdrplayApi>, std::string> load_sdrplay_api() {
  static const auto OUTCOME = lookup_sdrplay_api(sdrplay_api_candidates());
  return OUTCOME;
}

std::string sdrplay_error_text(sdrplay_api_GetErrorString_t get_error_string, std::int32_t code) {
  const char* text = get_error_string(static_cast<sdrplay_api_ErrT>(code));
  if (text == nullptr) return fmt::format("error {}", code);
  return fmt::format("{} ({})", without_controls(utf8_lossy(text)), code);
}

std::vector<sdrplay_api_DeviceT> list_sdrplay(const SdrplayApi& api) {
  std::vector<sdrplay_api_DeviceT> devices(SDRPLAY_MAX_DEVICES);
  // Padding included: the API may read bytes that are padding in the layout we know.
  std::memset(static_cast<void*>(devices.data()), 0, devices.size() * sizeof(sdrplay_api_DeviceT));
  unsigned int count = 0;
  api.sdrplay_api_LockDeviceApi();
  const sdrplay_api_ErrT result =
      api.sdrplay_api_GetDevices(devices.data(), &count, SDRPLAY_MAX_DEVICES);
  api.sdrplay_api_UnlockDeviceApi();
  if (result != sdrplay_api_Success) {
    platform::diagnostic("SDRplay GetDevices: {}",
                         sdrplay_error_text(api.sdrplay_api_GetErrorString, result));
    return {};
  }
  // Never trust a count beyond the room the API was given, nor a record it left empty:
  // a device without a serial number cannot be told apart or chosen again.
  devices.resize(std::min(count, SDRPLAY_MAX_DEVICES));
  std::erase_if(devices, [](const sdrplay_api_DeviceT& d) { return sdrplay_serial(d).empty(); });
  return devices;
}

std::string sdrplay_serial(const sdrplay_api_DeviceT& device) {
  // Trimmed first: a serial without control characters keeps the id it always had.
  return without_controls(trim_white(c_field_text(device.SerNo, sizeof device.SerNo)));
}

}  // namespace tarnvik
