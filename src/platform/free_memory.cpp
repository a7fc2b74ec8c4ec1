#include "platform/free_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnvik::platform {

void release_free_memory() {
#if defined(__GLIBC__)
  // glibc keeps freed pages of every thread's arena; other allocators return them themselves.
  ::malloc_trim(0);
#endif
}

}  // namespace tarnvik::platform
