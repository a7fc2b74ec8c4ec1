#include "support/test_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace tarnvik::testing {

TestDisplay::TestDisplay() : display_(XOpenDisplay(nullptr)) {
  if (display_ != nullptr)
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
}

TestDisplay::~TestDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

TestDisplay::WindowId TestDisplay::wait_for_window_of(pid_t pid,
                                                      const std::function<bool()>& gone) {
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MapNotify && pid_of(e.xmap.window) == pid) return e.xmap.window;
    }
    if (gone()) return 0;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&connection, 1, 200);  // a bound only for noticing `gone`
  }
}

void TestDisplay::wheel_up(WindowId window, int x, int y) {
  XWarpPointer(display_, None, window, 0, 0, 0, 0, x, y);
  XEvent e{};
  e.xbutton.display = display_;
  e.xbutton.window = window;
  e.xbutton.root = DefaultRootWindow(display_);
  e.xbutton.time = CurrentTime;
  e.xbutton.x = x;
  e.xbutton.y = y;
  Window child = 0;
  XTranslateCoordinates(display_, window, e.xbutton.root, x, y, &e.xbutton.x_root,
                        &e.xbutton.y_root, &child);
  e.xbutton.same_screen = True;
  e.xbutton.button = Button4;
  e.type = ButtonPress;
  XSendEvent(display_, window, True, ButtonPressMask, &e);
  e.type = ButtonRelease;
  e.xbutton.state = Button4Mask;
  XSendEvent(display_, window, True, ButtonReleaseMask, &e);
  XSync(display_, False);
}

pid_t TestDisplay::pid_of(WindowId window) {
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data != nullptr && items == 1 && format == 32)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

}  // namespace tarnvik::testing
