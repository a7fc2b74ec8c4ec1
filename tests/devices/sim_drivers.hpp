#pragma once

// Stand-in drivers installed in a folder of their own, with loaders that find exactly
// those copies: each fixture has its own libraries, settings and call logs.

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "devices/device_list.hpp"
#include "devices/driver_library.hpp"
#include "sim/stand_ins.hpp"

namespace tarnvik {

// Readable entries in test failures.
inline void PrintTo(const DeviceEntry& entry, std::ostream* out) {
  *out << fmt::format("{{\"{}\", \"{}\", {}}}", entry.id, entry.label, entry.kind);
}

}  // namespace tarnvik

namespace tarnvik::test {

class SimDrivers {
 public:
  explicit SimDrivers(std::string_view rtlsdr_target = "sim_rtlsdr",
                      std::string_view airspy_target = "sim_airspy")
      : rtlsdr(install_stand_in(rtlsdr_target, dir_.path() / "rtl/librtlsdr.so.0")),
        airspy(install_stand_in(airspy_target, dir_.path() / "airspy/libairspy.so.0")),
        sdrplay(install_stand_in("sim_sdrplay_api", sdrplay_path())) {}

  RtlSdrLoader rtlsdr_loader() const {
    return
        [slot = rtlsdr_slot_, folder = dir_.path() / "rtl"] { return load_rtlsdr(*slot, folder); };
  }

  AirspyLoader airspy_loader() const {
    return [slot = airspy_slot_, folder = dir_.path() / "airspy"] {
      return load_airspy(*slot, folder);
    };
  }

  // The stand-in API, looked up once per fixture like the process does once per run.
  std::expected<std::shared_ptr<const SdrplayApi>, std::string> sdrplay_api() {
    std::call_once(api_once_, [this] { api_ = lookup_sdrplay_api({sdrplay_path().string()}); });
    return api_;
  }

  // All three families from the stand-ins, with a service check that passes.
  ReceiverDrivers drivers() {
    return {rtlsdr_loader(), airspy_loader(), [] { return std::expected<void, std::string>(); },
            [this] { return sdrplay_api(); }};
  }

 private:
  std::filesystem::path sdrplay_path() const { return dir_.path() / "api/libsdrplay_api.so.3"; }

  TempDir dir_;
  std::shared_ptr<DriverSlot<RtlSdrLib>> rtlsdr_slot_ = std::make_shared<DriverSlot<RtlSdrLib>>();
  std::shared_ptr<DriverSlot<AirspyLib>> airspy_slot_ = std::make_shared<DriverSlot<AirspyLib>>();
  std::once_flag api_once_;
  std::expected<std::shared_ptr<const SdrplayApi>, std::string> api_ =
      std::unexpected(std::string("not looked up"));

 public:
  StandIn rtlsdr;
  StandIn airspy;
  StandIn sdrplay;
};

}  // namespace tarnvik::test
