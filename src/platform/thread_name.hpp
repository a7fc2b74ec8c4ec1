#pragma once

namespace tarnvik::platform {

// Names the calling thread for debuggers and system tools (at most 15 characters kept).
void set_current_thread_name(const char* name);

}  // namespace tarnvik::platform
