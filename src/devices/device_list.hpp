#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/airspy/airspy_list.hpp"
#include "devices/device_entry.hpp"
#include "devices/rtlsdr/rtlsdr_list.hpp"
#include "devices/sdrplay/sdrplay_lib.hpp"

namespace tarnvik {

// Model names in SDRplay labels, indexed by the record's hardware version plus one in
// 8 bits (so version 255 is index 0). Version 3, the RSPduo, is labelled by its own rule.
inline constexpr std::array<std::string_view, 9> SDRPLAY_LIST_MODELS = {
    "RSP1A", "RSP", "RSP1", "RSP2", "RSP", "RSPdx", "RSP", "RSP1B", "RSPdx-R2"};

// The model text of a hardware version; "RSP" for versions the table does not know.
std::string_view sdrplay_list_model(std::uint8_t hardware_version);

// Where the receiver search gets each family's driver from. The defaults are the
// process's own; tests give their own copies.
struct ReceiverDrivers {
  RtlSdrLoader rtlsdr;
  AirspyLoader airspy;
  std::function<std::expected<void, std::string>()> sdrplay_service;
  std::function<std::expected<std::shared_ptr<const SdrplayApi>, std::string>()> sdrplay_api;
};
ReceiverDrivers process_receiver_drivers();

// Every connected receiver: the RTL-SDR sticks, then the Airspys, then the SDRplay RSPs,
// each family in its driver's order. A family whose driver is missing or whose search
// fails adds nothing; the list itself never fails. May block for up to about 10 s in the
// SDRplay service check.
std::vector<DeviceEntry> list_devices(const ReceiverDrivers& drivers);
std::vector<DeviceEntry> list_devices();

}  // namespace tarnvik
