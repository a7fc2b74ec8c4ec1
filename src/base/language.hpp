#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tarnvik {

// Interface language as stored in the settings. Values other than these three are
// kept as they are and read as English by every text lookup.
enum class Language : std::uint8_t { English = 0, German = 1, French = 2 };

// The process-wide current language. Starts as English, so the console modes, which
// never load the settings, speak English. Relaxed loads and stores only.
extern std::atomic<std::uint8_t> UI_LANGUAGE;

// The raw value of UI_LANGUAGE, for choices among more than three texts or tables.
inline std::uint8_t current_language() {
  return UI_LANGUAGE.load(std::memory_order_relaxed);
}

// Picks one of three ready-made texts by UI_LANGUAGE: 1 German, 2 French, else English.
inline std::string_view tr(std::string_view de, std::string_view en, std::string_view fr) {
  switch (current_language()) {
    case 1:
      return de;
    case 2:
      return fr;
    default:
      return en;
  }
}

}  // namespace tarnvik
