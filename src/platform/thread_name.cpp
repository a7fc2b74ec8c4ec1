#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace tarnvik::platform {

void set_current_thread_name(const char* name) {
  // Linux refuses names longer than 15 bytes instead of cutting them.
  const std::string cut = std::string(name).substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace tarnvik::platform
