#pragma once

// Counts heap allocations, so that benchmarks and tests can show that a path
// allocates nothing. Linking the brelvano_alloc_counter object library into a
// binary replaces that binary's global operator new and delete; a binary can
// replace them only once, so every test and benchmark binary shares this one.

#include <cstddef>
#include <cstdint>

namespace brelvano::test_support {

// Allocations made through operator new, by any thread, since the program
// started.
std::uint64_t allocation_count() noexcept;

// Counts the allocations the calling thread makes while the counter is open.
class AllocationCounter {
 public:
  AllocationCounter() noexcept;
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t count() const noexcept;
  // The largest single request in bytes among those allocations (0 when none).
  std::size_t largest() const noexcept;
};

}  // namespace brelvano::test_support
