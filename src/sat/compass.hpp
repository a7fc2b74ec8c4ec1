#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarnvik {

// Sixteen compass points per language (indexed by Language: English, German,
// French); point i is centred on i * 22.5 degrees.
inline constexpr std::array<std::array<std::string_view, 16>, 3> COMPASS_POINTS = {{
    {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW",
     "NNW"},
    {"N", "NNO", "NO", "ONO", "O", "OSO", "SO", "SSO", "S", "SSW", "SW", "WSW", "W", "WNW", "NW",
     "NNW"},
    {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSO", "SO", "OSO", "O", "ONO", "NO",
     "NNO"},
}};

// The compass point of an azimuth in degrees, in the current interface language.
// Negative and NaN azimuths give north.
std::string_view compass_point(double azimuth);

// An orbital longitude as "25.0° E" / "98.0° W" in the current interface language
// (German east "O", French west "O"). -0 and NaN count as east.
std::string longitude_text(double lon);

}  // namespace tarnvik
