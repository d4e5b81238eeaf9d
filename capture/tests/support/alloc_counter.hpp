#pragma once

// Counts heap allocations made by the calling thread while a scope is open, so
// that tests can show a path allocates nothing.

#include <cstddef>

namespace brelvano::capture::testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t count() const;
};

}  // namespace brelvano::capture::testing
