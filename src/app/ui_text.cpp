/*
 * Replaces each of the two pictographs with the private-use code point the window draws it from;
 * every other byte is copied unchanged.
 */
#include "app/ui_text.hpp"

namespace tarnvik {

std::string ui_text(std::string_view text) {
  static constexpr std::string_view PIN = "\U0001F4CD";
  static constexpr std::string_view REFRESH = "\U0001F504";
  static constexpr std::string_view PIN_PUA = "\uE000";
  static constexpr std::string_view REFRESH_PUA = "\uE001";
  std::string out;
  out.reserve(text.size());
  // Matching only whole sequences lets other UTF-8 bytes pass one at a time.
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, PIN.size()) == PIN) {
      out += PIN_PUA;
      i += PIN.size();
    } else if (text.substr(i, REFRESH.size()) == REFRESH) {
      out += REFRESH_PUA;
      i += REFRESH.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace tarnvik
