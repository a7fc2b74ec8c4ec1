#pragma once

// The window without a pointer: Tab and Shift+Tab walk through every clickable item in
// the order it is drawn, the arrow keys move to a neighbour, Space activates the focused
// item as a click would, and the focused item carries the toolkit's focus frame.

struct ImGuiIO;

namespace tarnvik {

// Once, after the toolkit context is made.
void enable_keyboard_focus(ImGuiIO& io);

// Around everything one frame draws: right after ImGui::NewFrame() and right before
// ImGui::Render().
void begin_keyboard_frame();
void end_keyboard_frame();

// Whether the pointer rests on the last item. While the keyboard is in use the toolkit
// reports the focused item as hovered wherever the pointer is; that must not pass for
// the pointer (hand cursor, hover look).
bool pointer_hovers_item();
// Whether the last item was pressed with the pointer's `button` before this frame and is
// still held by it (not held down by Space while the pointer drags elsewhere): the pointer's
// motion in this frame drags it.
bool pointer_drags_item(int button);

// The focus frame around the last item, for items that paint themselves (invisible
// buttons); call it after the painting so that nothing covers the frame.
void draw_focus_frame();

}  // namespace tarnvik
