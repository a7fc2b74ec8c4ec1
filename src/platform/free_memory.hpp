#pragma once

namespace tarnvik::platform {

// Hands memory the allocator holds free back to the system, so a burst of large temporary
// buffers does not stay in the process's resident size. Costs a pass over the heap.
void release_free_memory();

}  // namespace tarnvik::platform
