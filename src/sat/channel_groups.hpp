#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tarnvik {

// One geostationary satellite that carries an Inmarsat-C channel.
struct Satellite {
  std::string_view region;  // ocean-region label, shown as the short name
  std::string_view name;
  double lon;  // orbital longitude, degrees east positive
};

// One channel: its downlink frequency and the satellites that carry it, in table order.
struct ChannelGroup {
  std::span<const Satellite> satellites;
  double mhz;  // tune to mhz * 1e6 Hz
};

namespace detail {
inline constexpr Satellite IOR_SATELLITES[] = {{"IOR", "Alphasat (I-4A F4)", 25.0}};
inline constexpr Satellite AOR_E_POR_SATELLITES[] = {{"AOR-E", "Inmarsat 3-F5", -54.0},
                                                     {"POR", "Inmarsat 4-F1", 143.5}};
inline constexpr Satellite AOR_W_SATELLITES[] = {{"AOR-W", "Inmarsat 4-F3", -98.0}};
}  // namespace detail

// The three channel groups; the position is the group index stored as `channel`.
inline constexpr std::array<ChannelGroup, 3> CHANNEL_GROUPS = {{
    {detail::IOR_SATELLITES, 1537.1},
    {detail::AOR_E_POR_SATELLITES, 1541.45},
    {detail::AOR_W_SATELLITES, 1537.7},
}};

}  // namespace tarnvik
