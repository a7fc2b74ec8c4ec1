#pragma once

#include <optional>
#include <string_view>

#include "app/meter_app.hpp"

namespace tarnvik {

// A typed coordinate in decimal degrees: white space around it is ignored and a decimal
// comma counts as a point. Only plain decimal notation (sign, digits, one point, exponent)
// is read; anything else, "inf" and "nan" included, gives nothing.
std::optional<double> parse_coordinate(std::string_view text);

// Both texts read as coordinates with |lat| ≤ 90 and |lon| ≤ 180.
std::optional<LatLon> parsed_location(std::string_view lat_text, std::string_view lon_text);

}  // namespace tarnvik
