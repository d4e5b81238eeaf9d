#include "brelvano/app/allocator.hpp"

#include <malloc.h>

namespace brelvano::app {
namespace {

constexpr int kOwnMappingFrom = 128 << 10;
constexpr int kTrimTopFrom = 1 << 20;

}  // namespace

void set_up_allocator() noexcept {
  // Every session starts and ends its own threads (render, poll, captures). With glibc's
  // default of up to eight arenas per core, what each new thread frees stays scattered
  // over the arenas it was given, and the footprint drifted up from one session to the next.
  mallopt(M_ARENA_MAX, 2);
  // glibc raises its mapping threshold to the largest block freed so far (up to 32 MiB) and
  // keeps twice that at the top of each heap. The second arena's top is out of malloc_trim's
  // reach, so a session's frames (megabytes each) freed there stayed resident after it ended,
  // one frame more or less from one session to the next. Fixed thresholds: a heap gives back
  // its top beyond a MiB, and blocks of 128 KiB or more get their own mapping. Below a MiB
  // was not enough: frames, stills and textures of windows smaller than about 512 x 512 are
  // that size, a new size with every resize, and carved from the heap they left holes among
  // the small blocks that live on, which the heap kept (over an hour of use, 10 to 25 MB
  // free in the main heap, in chunks of 130 KB to 8 MB). Nothing that big is allocated per
  // frame: streams recycle their buffers and textures live until their window changes size,
  // so the mappings cost a few system calls a second.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimTopFrom);
}

}  // namespace brelvano::app
