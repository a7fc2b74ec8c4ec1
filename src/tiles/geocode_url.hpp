#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik {

// The geocoder's `accept-language` value for a stored language byte: 0 "en", 1 "de",
// 2 and above "fr".
std::string_view language_code(std::uint8_t language);

// Appends `bytes` to `out` with every byte other than an ASCII letter or digit written as
// "%XX" (upper-case hex), so São Paulo becomes S%C3%A3o%20Paulo.
void percent_encode(std::string_view bytes, std::string& out);

// The place-search address on geocoder_base() for `query` trimmed of surrounding white space;
// nullopt when nothing is left to search for. Empty while the geocoder is off for the run: a
// lookup given it fails at once (see GeocodeRequest).
std::optional<std::string> search_url(std::string_view query, std::string_view language);

// The reverse-lookup address on geocoder_base(); coordinates with five decimals. Empty while
// the geocoder is off for the run.
std::string reverse_url(double lat, double lon, std::string_view language);

}  // namespace tarnvik
