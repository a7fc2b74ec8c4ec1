#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnvik {

// The receiver family. The value is stable: it indexes GAIN_KEYS.
enum class DeviceKind : std::uint8_t { RtlSdr = 0, Airspy = 1, SdrPlay = 2 };

// Key under which the settings keep the chosen gain index of each family.
inline constexpr std::array<std::string_view, 3> GAIN_KEYS = {"RTL-SDR", "Airspy R2/Mini",
                                                              "SDRplay RSP"};

inline std::string_view gain_key(DeviceKind kind) {
  return GAIN_KEYS[static_cast<std::size_t>(kind)];
}

// The name the console receiver list prints.
inline std::string_view debug_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::RtlSdr:
      return "RtlSdr";
    case DeviceKind::Airspy:
      return "Airspy";
    case DeviceKind::SdrPlay:
      return "SdrPlay";
  }
  return "RtlSdr";
}

}  // namespace tarnvik

template <>
struct fmt::formatter<tarnvik::DeviceKind> : fmt::formatter<std::string_view> {
  auto format(tarnvik::DeviceKind kind, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tarnvik::debug_name(kind), ctx);
  }
};
