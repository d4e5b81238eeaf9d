#pragma once

// Counts the heap allocations of the whole benchmark binary, so that a
// benchmark can show that a path allocates nothing. The replacement of the
// global operator new lives in alloc_counter_bench.cpp; a binary has only one.

#include <cstdint>

namespace brelvano::bench {

// Allocations made through operator new since the program started.
std::uint64_t allocation_count() noexcept;

}  // namespace brelvano::bench
