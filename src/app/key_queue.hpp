#pragma once

// Key presses and releases on their way from the window to the toolkit. The toolkit reads
// keys as "down" states sampled once per frame, so a key pressed and released between two
// frames (a quick tap, a busy machine, a remote desktop) would never be seen down. The
// queue hands the events over frame by frame instead: every press stays down for at least
// one frame, and its release follows in the next.

#include <deque>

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

class KeyQueue {
 public:
  void push(const KeyEvent& event);

  // Right before a frame: hands the waiting events to `io` in order, up to (not including)
  // the release of a key whose press this same frame is given. The rest waits.
  void apply(ImGuiIO& io);

  // Events wait for the next frame, which must then come without waiting for input.
  bool waiting() const { return !events_.empty(); }

 private:
  std::deque<KeyEvent> events_;
};

}  // namespace tarnvik
