/*
 * Builds the promo URLs from the project page, a language folder and, for the download, a further
 * "free/" folder.
 */
#include "app/promo_links.hpp"

#include <algorithm>
#include <array>

#include "tiles/service_settings.hpp"

namespace tarnvik {

std::string_view promo_link_suffix(std::uint8_t lang) {
  static constexpr std::array<std::string_view, 3> SUFFIXES = {"", "de/", "fr/"};
  // 0 gives "", 1 gives "de/", and 2 or any higher value such as 7 gives "fr/".
  return SUFFIXES[std::min<std::size_t>(lang, SUFFIXES.size() - 1)];
}

std::string banner_link(std::uint8_t lang) {
  return project_page() + std::string(promo_link_suffix(lang));
}

std::string download_link(std::uint8_t lang) {
  return banner_link(lang) + "free/";
}

}  // namespace tarnvik
