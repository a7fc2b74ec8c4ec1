#pragma once

// Key and pointer-button presses and releases on their way from the window to the toolkit.
// The toolkit reads keys and buttons as "down" states sampled once per frame, so a key
// pressed and released between two frames (a quick tap, a busy machine, a remote desktop)
// would never be seen down, and a key released and pressed again between two frames would
// look held. The queue hands the events over frame by frame instead: each key and button
// changes at most once per frame, so every press is seen down and the frame before it up.
// Typed text goes through the same queue: within a frame the toolkit takes the text before
// the keys, so text never shares a frame with a key or button that moved before it.
// Pointer motion too: the toolkit sees one pointer position per frame, so motion made with
// a button held is handed over in a frame before the button's release, and a drag ends
// where the pointer was let go, however quickly it was made.

#include <array>
#include <cfloat>
#include <deque>
#include <string>
#include <variant>

struct ImGuiIO;

namespace tarnvik {

struct KeyEvent {
  int key = 0;  // index into the toolkit's key states
  bool down = false;
  // The modifier keys as they were when this key moved (not when the frame is drawn).
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
};

// A pointer button moved, and where the pointer was then (window coordinates).
struct ButtonEvent {
  int button = 0;  // as the toolkit counts them: 0 primary, 1 secondary, 2 middle
  bool down = false;
  float x = 0.0f;
  float y = 0.0f;
};

// The pointer moved to (x, y) (window coordinates). POINTER_GONE when it left the window.
struct MotionEvent {
  float x = 0.0f;
  float y = 0.0f;
};

// Where the toolkit takes the pointer to be when it has none.
inline constexpr MotionEvent POINTER_GONE{-FLT_MAX, -FLT_MAX};

// Characters typed (UTF-8), as the window's text input hands them over.
struct TextEvent {
  std::string utf8;
};

class KeyQueue {
 public:
  static constexpr int BUTTONS = 3;

  void push(const KeyEvent& event);
  void push(const ButtonEvent& event);
  void push(const MotionEvent& event);
  void push(TextEvent event);

  // Right before a frame: hands the waiting events to `io` in order, up to (not including)
  // the first one that would change a key or button a second time in this frame, change
  // the modifiers the frame's keys and text went with, move the pointer of the frame's
  // button events, put text behind a key or button change of this frame (or a Tab press
  // of the frame before), put a button change behind text of this frame, or put a button
  // change behind motion of this frame made with a button held. The rest waits.
  void apply(ImGuiIO& io);

  // Events wait for the next frame, which must then come without waiting for input.
  bool waiting() const { return !events_.empty(); }

  // A pointer button, and where the pointer is, as handed to the toolkit so far (not as
  // they are now).
  bool button_down(int button) const;
  const MotionEvent& pointer() const { return pointer_; }

 private:
  std::deque<std::variant<KeyEvent, ButtonEvent, MotionEvent, TextEvent>> events_;
  std::array<bool, BUTTONS> buttons_{};
  MotionEvent pointer_ = POINTER_GONE;
  bool tab_pressed_ = false;  // in the last frame
};

}  // namespace tarnvik
