#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvik {

// The project page has an English root and German and French subfolders; the stored
// language picks one (values above French read as French).
std::string_view promo_link_suffix(std::uint8_t lang);
// Where the promo banner leads: the project page in the stored language.
std::string banner_link(std::uint8_t lang);
// Where the download button leads: the free version's page in the stored language.
std::string download_link(std::uint8_t lang);

}  // namespace tarnvik
