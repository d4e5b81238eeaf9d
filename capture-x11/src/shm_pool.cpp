#include "shm_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brelvano::capture_x11 {
namespace {

// One mapping of a memfd; unmapped when the last owner (the pool or a frame)
// lets go.
struct Mapping {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Mapping(std::uint8_t* d, std::size_t s) : data(d), size(s) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(data, size); }
};

struct Entry {
  std::uint64_t key = 0;
  ServerSegment server;
  std::shared_ptr<Mapping> mapping;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool busy = false;  // leased or held by a frame
};

}  // namespace

struct ShmSegmentPool::State {
  mutable std::mutex mutex;
  std::vector<Entry> entries;
  std::size_t max_segments = 5;
  std::uint64_t next_key = 1;
  std::size_t lent = 0;

  Entry* find(std::uint64_t key) {
    for (auto& e : entries) {
      if (e.key == key) {
        return &e;
      }
    }
    return nullptr;
  }
  void free_entry_locked(std::uint64_t key) {
    if (Entry* e = find(key); e != nullptr) {
      e->busy = false;
    }
  }
};

ShmSegmentPool::ShmSegmentPool(std::size_t max_segments) : state_(std::make_shared<State>()) {
  state_->max_segments = max_segments;
}

ShmSegmentPool::~ShmSegmentPool() = default;

std::optional<ShmSegmentPool::Lease> ShmSegmentPool::acquire(SegmentServer& server,
                                                              std::uint32_t width,
                                                              std::uint32_t height) {
  const std::size_t size = std::size_t{width} * height * 4;
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<Entry> stale;
  std::optional<Lease> found;
  std::size_t count = 0;
  {
    std::lock_guard lock(state_->mutex);
    auto& entries = state_->entries;
    for (auto it = entries.begin(); it != entries.end();) {
      if (!it->busy && (it->width != width || it->height != height)) {
        stale.push_back(std::move(*it));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& e : entries) {
      if (!e.busy && e.width == width && e.height == height) {
        e.busy = true;
        found = Lease{e.key, e.server, e.mapping->data, e.mapping->size};
        break;
      }
    }
    count = entries.size();
  }
  for (const auto& e : stale) {
    server.detach(e.server);
  }
  if (found || count >= state_->max_segments) {
    return found;
  }

  // A new segment. Only the stream thread makes segments, so the count
  // cannot grow behind our back.
  const auto memory = create_shared_memory(size);
  if (!memory) {
    return std::nullopt;
  }
  auto mapping = std::make_shared<Mapping>(memory->data, size);
  const auto attached = server.attach(memory->fd, width, height);
  if (!attached) {
    return std::nullopt;
  }
  std::lock_guard lock(state_->mutex);
  Entry entry;
  entry.key = state_->next_key++;
  entry.server = *attached;
  entry.mapping = std::move(mapping);
  entry.width = width;
  entry.height = height;
  entry.busy = true;
  Lease lease{entry.key, entry.server, entry.mapping->data, size};
  state_->entries.push_back(std::move(entry));
  return lease;
}

capture::PixelBuffer ShmSegmentPool::lend(const Lease& lease) {
  std::shared_ptr<Mapping> mapping;
  {
    std::lock_guard lock(state_->mutex);
    if (Entry* e = state_->find(lease.key)) {
      mapping = e->mapping;
      ++state_->lent;
    }
  }
  if (!mapping) {
    return nullptr;
  }
  // The deleter keeps the mapping alive and, while the pool exists, marks the
  // segment free; the pool's mutex orders the reader's last access before
  // the next grab into the same bytes.
  std::weak_ptr<State> weak = state_;
  const std::uint64_t key = lease.key;
  return capture::PixelBuffer(mapping->data, [weak, key, mapping](const std::uint8_t*) mutable {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      --state->lent;
      state->free_entry_locked(key);
    }
    mapping.reset();
  });
}

void ShmSegmentPool::give_back(const Lease& lease) {
  std::lock_guard lock(state_->mutex);
  state_->free_entry_locked(lease.key);
}

void ShmSegmentPool::release(SegmentServer& server) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(state_->mutex);
    entries.swap(state_->entries);
  }
  for (const auto& e : entries) {
    server.detach(e.server);
  }
  // The pool's references to the mappings drop here; frames keep theirs.
}

std::size_t ShmSegmentPool::segment_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

std::size_t ShmSegmentPool::lent_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->lent;
}

std::optional<SharedMemory> create_shared_memory(std::size_t size) {
  const int fd = ::memfd_create("brelvano-capture", MFD_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  return SharedMemory{fd, static_cast<std::uint8_t*>(data)};
}

void force_opaque_in_place(std::uint8_t* pixels, std::size_t count) noexcept {
  static_assert(std::endian::native == std::endian::little, "BGRA words assume little-endian");
  std::size_t i = 0;
#if defined(__SSE2__)
  while (i < count && (reinterpret_cast<std::uintptr_t>(pixels + i * 4) & 15) != 0) {
    pixels[i * 4 + 3] = 0xff;
    ++i;
  }
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; i + 16 <= count; i += 16) {
    auto* p = reinterpret_cast<__m128i*>(pixels + i * 4);
    const __m128i a = _mm_load_si128(p);
    const __m128i b = _mm_load_si128(p + 1);
    const __m128i c = _mm_load_si128(p + 2);
    const __m128i d = _mm_load_si128(p + 3);
    _mm_store_si128(p, _mm_or_si128(a, alpha));
    _mm_store_si128(p + 1, _mm_or_si128(b, alpha));
    _mm_store_si128(p + 2, _mm_or_si128(c, alpha));
    _mm_store_si128(p + 3, _mm_or_si128(d, alpha));
  }
#endif
  for (; i < count; ++i) {
    pixels[i * 4 + 3] = 0xff;
  }
}

}  // namespace brelvano::capture_x11
