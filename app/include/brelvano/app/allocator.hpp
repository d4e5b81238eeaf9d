#pragma once

// How the process's heap is set up before its first thread.

namespace brelvano::app {

// Call first thing in `main`, before any thread starts. Two malloc arenas, and buffers of
// 128 KiB or more (frames, stills, textures) mapped on their own, so that freeing one gives
// it back to the system at once, whichever thread frees it and whenever. Process-wide.
void set_up_allocator() noexcept;

}  // namespace brelvano::app
