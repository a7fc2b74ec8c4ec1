#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tarnvik {

// The longest place name, in characters. A name is saved with the settings and shown whole,
// and a service may send names of megabytes, which would make the settings file too large to
// read back; what the user types as a place is held to the same bound.
inline constexpr std::size_t MAX_PLACE_CHARS = 1000;

// A short name for a geocoder hit or reverse reply: "street, town", "town, country" or the
// town alone from its "address", else its "display_name" cut to 60 characters, else "". A
// name longer than MAX_PLACE_CHARS characters is cut to them, ending in "…".
std::string place_name(const nlohmann::json& value);

}  // namespace tarnvik
