#pragma once

#include <array>
#include <atomic>
#include <chrono>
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

// How long one family's device search may take before the list goes on without it. A
// search opens every attached receiver of the family to read its serial: a few hundred
// milliseconds, a second or two with a KrakenSDR's five sticks, a slow hub or a freshly
// started SDRplay service. Five seconds leaves room for that and keeps a driver that never
// answers from hiding the others for longer than the SDRplay service check may take.
inline constexpr std::chrono::milliseconds RECEIVER_SEARCH_LIMIT{5'000};

// Per family (by DeviceKind), whether a search given up is still inside the driver.
struct FamilySearches {
  std::array<std::atomic<bool>, 3> in_driver{};
};

// Where the receiver search gets each family's driver from. The defaults are the
// process's own; tests give their own copies.
struct ReceiverDrivers {
  RtlSdrLoader rtlsdr;
  AirspyLoader airspy;
  std::function<std::expected<void, std::string>()> sdrplay_service;
  std::function<std::expected<std::shared_ptr<const SdrplayApi>, std::string>()> sdrplay_api;
  // Searches of these drivers that were given up and have not returned yet.
  std::shared_ptr<FamilySearches> searches = std::make_shared<FamilySearches>();
};
ReceiverDrivers process_receiver_drivers();

// Every connected receiver: the RTL-SDR sticks, then the Airspys, then the SDRplay RSPs,
// each family in its driver's order. A family whose driver is missing or whose search
// fails adds nothing; the list itself never fails. A family whose search has not returned
// within RECEIVER_SEARCH_LIMIT is left out with a diagnostic line, and so is it in every
// later list until that search has returned. May block for up to about 10 s in the
// SDRplay service check, and up to the limit for each family.
std::vector<DeviceEntry> list_devices(const ReceiverDrivers& drivers);
std::vector<DeviceEntry> list_devices();

}  // namespace tarnvik
