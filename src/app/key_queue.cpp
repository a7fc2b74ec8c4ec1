#include "app/key_queue.hpp"

#include <imgui.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace tarnvik {

void KeyQueue::push(const KeyEvent& event) {
  events_.emplace_back(event);
}

void KeyQueue::push(const ButtonEvent& event) {
  events_.emplace_back(event);
}

void KeyQueue::push(const MotionEvent& event) {
  events_.emplace_back(event);
}

void KeyQueue::push(TextEvent event) {
  events_.emplace_back(std::move(event));
}

bool KeyQueue::button_down(int button) const {
  return button >= 0 && button < BUTTONS && buttons_[static_cast<std::size_t>(button)];
}

void KeyQueue::apply(ImGuiIO& io) {
  std::vector<int> keys_changed;
  std::array<bool, BUTTONS> buttons_changed{};
  bool modifiers_given = false;   // the frame's keys and text go with the modifiers in `io`
  std::optional<ImVec2> pointer;  // where this frame's button events happened
  bool moved = false;             // a key or button changed in this frame
  bool typed = false;             // text went to the toolkit in this frame
  bool dragged = false;           // the pointer moved in this frame with a button held
  // The toolkit moves the focus for Tab in the frame after the one that saw it pressed;
  // text typed after a Tab waits for that, so that it lands in the field Tab goes to.
  const bool tab_moving = std::exchange(tab_pressed_, false);
  while (!events_.empty()) {
    if (const auto* e = std::get_if<KeyEvent>(&events_.front())) {
      if (e->key < 0 || e->key >= IM_ARRAYSIZE(io.KeysDown)) {
        events_.pop_front();
        continue;
      }
      // The toolkit sees one set of modifiers per frame: a key that moved with Shift must
      // not be seen without it because Shift was let go right after.
      const bool other_modifiers = e->shift != io.KeyShift || e->ctrl != io.KeyCtrl ||
                                   e->alt != io.KeyAlt || e->super != io.KeySuper;
      if (modifiers_given && other_modifiers) break;
      if (io.KeysDown[e->key] != e->down) {  // a held key's repeats change nothing
        if (std::find(keys_changed.begin(), keys_changed.end(), e->key) != keys_changed.end()) {
          break;
        }
        keys_changed.push_back(e->key);
        io.KeysDown[e->key] = e->down;
        moved = true;
        if (e->down && e->key == io.KeyMap[ImGuiKey_Tab]) tab_pressed_ = true;
      }
      io.KeyShift = e->shift;
      io.KeyCtrl = e->ctrl;
      io.KeyAlt = e->alt;
      io.KeySuper = e->super;
      modifiers_given = true;
    } else if (const auto* t = std::get_if<TextEvent>(&events_.front())) {
      // The toolkit takes a frame's text before its keys and clicks (a Backspace or a
      // click into another field), so text typed after them waits for the next frame.
      if (moved || tab_moving) break;
      io.AddInputCharactersUTF8(t->utf8.c_str());
      typed = true;
      // A text field drops characters that come with Ctrl held.
      modifiers_given = true;
    } else if (const auto* m = std::get_if<MotionEvent>(&events_.front())) {
      const ImVec2 to(m->x, m->y);
      if (pointer && (pointer->x != to.x || pointer->y != to.y)) break;
      if ((to.x != io.MousePos.x || to.y != io.MousePos.y) &&
          std::any_of(std::begin(io.MouseDown), std::begin(io.MouseDown) + BUTTONS,
                      [](bool down) { return down; })) {
        dragged = true;
      }
      io.MousePos = to;
      pointer_ = *m;
    } else {
      const auto& b = std::get<ButtonEvent>(events_.front());
      if (b.button < 0 || b.button >= BUTTONS) {
        events_.pop_front();
        continue;
      }
      const ImVec2 at(b.x, b.y);
      if (pointer && (pointer->x != at.x || pointer->y != at.y)) break;
      const auto i = static_cast<std::size_t>(b.button);
      if (buttons_[i] != b.down) {
        // A click could take the focus before the field typed into sees the text; a drag
        // must be seen with the button still held, or it ends short of where it was let go.
        if (buttons_changed[i] || typed || dragged) break;
        buttons_changed[i] = true;
        buttons_[i] = b.down;
        moved = true;
      }
      io.MouseDown[b.button] = buttons_[i];
      // The toolkit takes a click where the pointer is in the frame that sees the button
      // move, which may be later than the button moved.
      io.MousePos = at;
      pointer = at;
      pointer_ = MotionEvent{b.x, b.y};
    }
    events_.pop_front();
  }
}

}  // namespace tarnvik
