#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tiles/texture_store.hpp"

namespace tarnvik {

// A captured window image: width × height pixels of 8-bit RGBA, rows top to bottom.
struct CapturedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the window toolkit offers the application and its panels (the toolkit context).
class UiServices {
 public:
  virtual ~UiServices() = default;

  // A callable that asks for a new frame; safe to call from any thread, also after
  // the window has closed.
  virtual std::function<void()> repaint_request() = 0;
  // Asks for a new frame no later than `delay` from now (UI thread).
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // Whether the window is on screen: not minimized or hidden, as far as the system tells.
  virtual bool window_shown() const = 0;
  // Opens a web address in the default browser.
  virtual void open_url(const std::string& url) = 0;
  // Closes the window at the end of this frame.
  virtual void close_window() = 0;
  // Captures the window after the current frame has been drawn and hands the image
  // to `done` once, on the UI thread.
  virtual void request_screenshot(std::function<void(const CapturedImage&)> done) = 0;
  // Where decoded images become textures.
  virtual TextureStore& textures() = 0;
};

}  // namespace tarnvik
