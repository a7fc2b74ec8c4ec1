#pragma once

namespace tarnvik::platform {

// A hang-up (the terminal the program was started from is closed) ends the program the
// way a request to terminate does: the window closes through its normal exit, which saves
// the settings, instead of the process dying on the spot. A hang-up that the program was
// told to ignore at start (nohup) stays ignored.
void end_on_hangup_as_on_terminate() noexcept;

}  // namespace tarnvik::platform
