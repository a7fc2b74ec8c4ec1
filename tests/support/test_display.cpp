#include "support/test_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace tarnvik::testing {

OwnDisplay::OwnDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // Xvfb names the display it chose on this pipe once it takes clients.
  std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                   "-screen",   "0",          "1280x1024x24",
                                   "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  std::string number;
  char c = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &c, 1)) > 0 || (n < 0 && errno == EINTR)) {
    if (n <= 0) continue;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

OwnDisplay::~OwnDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

TestDisplay::TestDisplay() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  int error_base = 0;
  if (!XDamageQueryExtension(display_, &damage_event_base_, &error_base)) damage_event_base_ = -1;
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

bool TestDisplay::wait_for_event(const std::function<bool(const void* event)>& wanted,
                                 const std::function<bool()>& gone) {
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (wanted(&e)) return true;
    }
    if (gone()) return false;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&connection, 1, 200);  // a bound only for noticing `gone`
  }
}

void TestDisplay::rest_pointer_at(int x, int y) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

bool TestDisplay::point_at(WindowId window, int x, int y, const std::function<bool()>& gone) {
  if (damage_event_base_ < 0) return false;
  // Every drawing into the window from now on is reported.
  const Damage damage = XDamageCreate(display_, window, XDamageReportRawRectangles);
  XWarpPointer(display_, None, window, 0, 0, 0, 0, x, y);
  // SDL takes the pointer's place anew only after raw device input, which under Xvfb a move
  // does not raise and a click does: one of the middle button, which the program ignores.
  XTestFakeButtonEvent(display_, 2, True, CurrentTime);
  XTestFakeButtonEvent(display_, 2, False, CurrentTime);

  // A ping behind the motion: the program answers it (to the root window) when it reads its
  // events, so by the answer it has read the motion too.
  const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
  const long tag = ++pings_;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(ping);
  e.xclient.data.l[1] = tag;
  e.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display_, window, False, NoEventMask, &e);
  XSync(display_, False);
  const Window root = DefaultRootWindow(display_);
  const bool answered = wait_for_event(
      [&](const void* event) {
        const auto& got = *static_cast<const XEvent*>(event);
        return got.type == ClientMessage && got.xclient.window == root &&
               got.xclient.message_type == protocols &&
               got.xclient.data.l[0] == static_cast<long>(ping) && got.xclient.data.l[1] == tag;
      },
      gone);
  // Drawing reported after the answer comes from a frame begun after the program read the
  // motion: the program's requests reach the server in order, the answer before that frame's.
  const bool drawn = answered && wait_for_event(
                                     [&](const void* event) {
                                       const auto& got = *static_cast<const XEvent*>(event);
                                       return got.type == damage_event_base_ + XDamageNotify;
                                     },
                                     gone);
  XDamageDestroy(display_, damage);
  XSync(display_, False);
  return drawn;
}

void TestDisplay::wheel_up(WindowId window, int x, int y) {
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
