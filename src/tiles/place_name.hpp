#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tarnvik {

// A short name for a geocoder hit or reverse reply: "street, town", "town, country" or the
// town alone from its "address", else its "display_name" cut to 60 characters, else "".
std::string place_name(const nlohmann::json& value);

}  // namespace tarnvik
