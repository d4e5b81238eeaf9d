/*
 * Replaces the global operator new and delete with versions on malloc and free that count requests
 * as they pass. Each request adds to one process-wide total and, while the calling thread has a
 * counter open, to that thread's own count and largest size. AllocationCounter holds no data
 * itself but resets and switches these thread-local values, so open one at a time per thread and
 * read it on the thread that opened it.
 */
#include "brelvano/test_support/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant initial values need no start-up code, so operator new can run before other globals are
// constructed.
std::atomic<std::uint64_t> g_allocations{0};
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_largest = 0;

void count_allocation(std::size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_counting) {
    ++t_allocations;
    if (size > t_largest) t_largest = size;
  }
}

void* counted_allocation(std::size_t size) {
  // Counted before the memory is obtained, so a request that then fails counts too.
  count_allocation(size);
  // malloc(0) may return null, which would be taken for a failure here.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t align) {
  count_allocation(size);
  const auto alignment = static_cast<std::size_t>(align);
  // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
  // 128, and 0 becomes one whole alignment.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) {
    return p;
  }
  throw std::bad_alloc();
}

void* counted_allocation_or_null(std::size_t size) noexcept {
  // An exception leaving a noexcept function would end the program, so failure becomes null.
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

namespace brelvano::test_support {

std::uint64_t allocation_count() noexcept { return g_allocations.load(std::memory_order_relaxed); }

AllocationCounter::AllocationCounter() noexcept {
  t_allocations = 0;
  t_largest = 0;
  t_counting = true;
}
AllocationCounter::~AllocationCounter() { t_counting = false; }
std::size_t AllocationCounter::count() const noexcept { return t_allocations; }
std::size_t AllocationCounter::largest() const noexcept { return t_largest; }

}  // namespace brelvano::test_support

// Every form of new and delete is replaced, so that no block made by one
// allocator is ever freed by another (the sanitizers report such a pair).
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_aligned_allocation(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_aligned_allocation(size, align);
}

// free releases blocks from both malloc and aligned_alloc, so the size, alignment and nothrow
// arguments can go unused.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
