#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

// Kept apart from the tests: the X headers define names (None, Status, Bool) that clash
// with the test framework's own.
struct _XDisplay;

namespace tarnvik::testing {

// An X server of the test's own (Xvfb), so that no other test's window or pointer shares
// it. Ended with the object.
class OwnDisplay {
 public:
  OwnDisplay();
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // The display name (":N"), or nothing when the server could not be started.
  const std::optional<std::string>& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> name_;
};

// The test display seen as one more client: finds a program's window and turns the mouse
// wheel over it, as a user's pointer would.
class TestDisplay {
 public:
  using WindowId = unsigned long;

  // Opens $DISPLAY and starts listening for windows being mapped, so create it before the
  // program starts.
  TestDisplay();
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool open() const { return display_ != nullptr; }

  // The window of process `pid` once it is mapped; 0 when `gone` says it will never come.
  WindowId wait_for_window_of(pid_t pid, const std::function<bool()>& gone);

  // Moves the pointer to (x, y) of the whole screen, e.g. off a window still to come.
  void rest_pointer_at(int x, int y);

  // Moves the pointer to (x, y) of `window` and waits until the program has taken the
  // motion in and drawn a frame after it: the toolkit finds what the pointer is over from
  // the frame before, so input meant for that place must come later. False when `gone`
  // says that will never happen.
  bool point_at(WindowId window, int x, int y, const std::function<bool()>& gone);

  // One notch of the wheel away from the user, with the pointer at (x, y) of `window`
  // (where point_at put it).
  void wheel_up(WindowId window, int x, int y);

 private:
  pid_t pid_of(WindowId window);
  // Waits for the next event that `wanted` accepts; false when `gone` says it never comes.
  bool wait_for_event(const std::function<bool(const void* event)>& wanted,
                      const std::function<bool()>& gone);

  _XDisplay* display_;
  int damage_event_base_ = -1;
  long pings_ = 0;
};

}  // namespace tarnvik::testing
