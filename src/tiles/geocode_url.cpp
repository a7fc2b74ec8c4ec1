/*
 * Builds the geocoder's search and reverse-lookup addresses from geocoder_base, with a language
 * code and a percent-encoded query.
 */
#include "tiles/geocode_url.hpp"

#include <fmt/core.h>

#include "tiles/service_settings.hpp"
#include "tiles/utf8.hpp"

namespace tarnvik {

std::string_view language_code(std::uint8_t language) {
  // Any value other than 0 or 1 gives French.
  switch (language) {
    case 0:
      return "en";
    case 1:
      return "de";
    default:
      return "fr";
  }
}

void percent_encode(std::string_view bytes, std::string& out) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // Only ASCII letters and digits pass as they are; every other byte becomes %XX, so "é" (0xC3
    // 0xA9) gives "%C3%A9".
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
}

std::optional<std::string> search_url(std::string_view query, std::string_view language) {
  std::string_view trimmed = trim_white_space(query);
  // A blank query gives nullopt and no address at all.
  if (trimmed.empty()) return std::nullopt;
  const auto base = geocoder_base();
  // Without a base the address is empty, which the request treats as the geocoder being off.
  if (!base) return std::string();
  std::string encoded;
  percent_encode(trimmed, encoded);
  return fmt::format("{}/search?q={}&format=jsonv2&limit=1&addressdetails=1&accept-language={}",
                     *base, encoded, language);
}

std::string reverse_url(double lat, double lon, std::string_view language) {
  const auto base = geocoder_base();
  // Empty when there is no base, as in search_url.
  if (!base) return {};
  return fmt::format(
      "{}/reverse?lat={:.5f}&lon={:.5f}&format=jsonv2&zoom=17&addressdetails=1&accept-language={}",
      *base, lat, lon, language);
}

}  // namespace tarnvik
