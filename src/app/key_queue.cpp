#include "app/key_queue.hpp"

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace tarnvik {

void KeyQueue::push(const KeyEvent& event) {
  events_.push_back(event);
}

void KeyQueue::apply(ImGuiIO& io) {
  std::vector<int> pressed;  // keys this frame sees go down
  while (!events_.empty()) {
    const KeyEvent& e = events_.front();
    if (e.key < 0 || e.key >= IM_ARRAYSIZE(io.KeysDown)) {
      events_.pop_front();
      continue;
    }
    if (!e.down && std::find(pressed.begin(), pressed.end(), e.key) != pressed.end()) break;
    if (e.down) pressed.push_back(e.key);
    io.KeysDown[e.key] = e.down;
    io.KeyShift = e.shift;
    io.KeyCtrl = e.ctrl;
    io.KeyAlt = e.alt;
    io.KeySuper = e.super;
    events_.pop_front();
  }
}

}  // namespace tarnvik
