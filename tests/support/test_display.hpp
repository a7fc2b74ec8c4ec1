#pragma once

#include <sys/types.h>

#include <functional>

// Kept apart from the tests: the X headers define names (None, Status, Bool) that clash
// with the test framework's own.
struct _XDisplay;

namespace tarnvik::testing {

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

  // One notch of the wheel away from the user, with the pointer at (x, y) of `window`.
  void wheel_up(WindowId window, int x, int y);

 private:
  pid_t pid_of(WindowId window);

  _XDisplay* display_;
};

}  // namespace tarnvik::testing
