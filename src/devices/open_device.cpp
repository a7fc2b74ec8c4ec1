#include "devices/open_device.hpp"

#include <fmt/format.h>

#include "devices/airspy/airspy_device.hpp"
#include "devices/driver_open.hpp"
#include "devices/driver_road.hpp"
#include "devices/rtlsdr/rtlsdr_device.hpp"
#include "devices/sdrplay/sdrplay_device.hpp"
#include "platform/diagnostic.hpp"

namespace tarnvik {

std::expected<std::unique_ptr<SdrDevice>, std::string> open_device(DeviceKind kind,
                                                                   const std::string& id) {
  switch (kind) {
    case DeviceKind::Airspy:
      return open_airspy(id);
    case DeviceKind::SdrPlay:
      return open_sdrplay(id);
    case DeviceKind::RtlSdr:
      break;
  }
  return open_rtlsdr_by_id(process_rtlsdr_loader(), id);
}

std::expected<std::unique_ptr<SdrDevice>, std::string> open_rtlsdr_by_id(
    const RtlSdrLoader& load, const std::string& id, std::chrono::milliseconds open_limit) {
  // Position k is librtlsdr's index k. The list is a call into the driver like any other.
  DriverRoad listing("RTL-SDR", "");
  const auto listed = listing.call("rtlsdr_get_device_count", DEVICE_LIST_LIMIT,
                                   [load] { return list_rtlsdr(load); });
  if (!listed)
    return std::unexpected(open_not_answered_text("RTL-SDR", DEVICE_LIST_LIMIT, REPLUG_ADVICE));
  const auto& entries = *listed;
  if (!id.empty()) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].id == id) return open_rtlsdr(load, static_cast<std::uint32_t>(k), open_limit);
    }
  }
  // The saved stick is not attached: take the first one that opens.
  if (entries.empty()) return open_rtlsdr(load, 0, open_limit);
  std::string last_failure;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // A run left meanwhile wants no stick at all.
    if (k > 0 && open_abandoned()) return std::unexpected(std::move(last_failure));
    auto opened = try_open_rtlsdr(load, static_cast<std::uint32_t>(k), open_limit);
    if (opened) {
      platform::diagnostic("RTL-SDR: opened stick #{} automatically", k + 1);
      return std::move(*opened);
    }
    // Diagnostics are English whatever the interface speaks; the user gets their language.
    platform::diagnostic("{}", opened.error().english);
    last_failure = std::move(opened.error().text);
  }
  if (entries.size() == 1) return std::unexpected(std::move(last_failure));
  return std::unexpected(fmt::format(
      "RTL-SDR: none of the {} sticks could be opened \u2013 all in use by other programs? ({})",
      entries.size(), last_failure));
}

}  // namespace tarnvik
