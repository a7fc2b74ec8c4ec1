#pragma once

struct ImFont;

namespace tarnvik {

// The text styles of the window: normal, monospace, heading and small.
struct UiFonts {
  ImFont* body = nullptr;
  ImFont* mono = nullptr;
  ImFont* heading = nullptr;
  ImFont* small = nullptr;
  ImFont* level = nullptr;   // 32-point monospace, the large level value
  ImFont* banner = nullptr;  // 13-point proportional, the promo banner and download button
};

// Set once by the window before the first frame; all null without a window.
UiFonts& ui_fonts();

}  // namespace tarnvik
