#include "brelvano/app/allocator.hpp"

#include <malloc.h>

namespace brelvano::app {
namespace {

constexpr int kOwnMappingFrom = 1 << 20;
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
  // one frame more or less from one session to the next. Fixed thresholds: blocks of a MiB
  // or more get their own mapping, and a heap gives back its top beyond a MiB. Nothing that
  // big is allocated per frame: streams recycle their buffers, textures live for the session.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimTopFrom);
}

}  // namespace brelvano::app
