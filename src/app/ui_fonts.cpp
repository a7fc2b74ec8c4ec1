/*
 * One process-wide font set, created empty on first call.
 */
#include "app/ui_fonts.hpp"

namespace tarnvik {

UiFonts& ui_fonts() {
  static UiFonts fonts;
  return fonts;
}

}  // namespace tarnvik
