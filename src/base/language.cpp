/*
 * The language value, starting at 0, which every lookup reads as English.
 */
#include "base/language.hpp"

namespace tarnvik {

std::atomic<std::uint8_t> UI_LANGUAGE{0};

}  // namespace tarnvik
