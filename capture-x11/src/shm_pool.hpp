#pragma once

// The shared-memory segments a stream grabs into. A delivered frame's pixels
// ARE a segment: no copy after the X server has written them. A segment lent
// to a frame comes back to the pool only when the last reference to that
// frame's pixels drops, so the server never writes into bytes a reader still
// holds; its mapping lives as long as the pool or a frame needs it, whichever
// is longer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture_x11 {

// The server-side names of one segment: the MIT-SHM segment and, where the
// server draws into segments for us, a pixmap and a picture on it (0 if not).
struct ServerSegment {
  std::uint32_t seg = 0;
  std::uint32_t pixmap = 0;
  std::uint32_t picture = 0;
};

// How segments are made known to the X server and forgotten again; the
// stream thread's connection in production, a fake in tests.
class SegmentServer {
 public:
  virtual ~SegmentServer() = default;
  // Attaches the memory behind `fd` (a width x height BGRA image); takes the
  // descriptor in every case.
  virtual std::optional<ServerSegment> attach(int fd, std::uint32_t width,
                                              std::uint32_t height) = 0;
  virtual void detach(const ServerSegment& segment) = 0;
};

class ShmSegmentPool {
 public:
  // At most `max_segments` segments exist at once (lent or not).
  explicit ShmSegmentPool(std::size_t max_segments = 5);
  ~ShmSegmentPool();
  ShmSegmentPool(const ShmSegmentPool&) = delete;
  ShmSegmentPool& operator=(const ShmSegmentPool&) = delete;

  // A segment being filled: not referenced by any frame, and handed to no one
  // else until it is lent or given back.
  struct Lease {
    std::uint64_t key = 0;
    ServerSegment server;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };

  // A free segment for a width x height image, made if needed; nothing when
  // every segment is referenced and no more may be made, or the segment
  // could not be made. Segments of another size are detached and dropped as
  // soon as no frame holds them.
  std::optional<Lease> acquire(SegmentServer& server, std::uint32_t width, std::uint32_t height);

  // The leased bytes as a frame's pixels; the segment is free again when the
  // last copy of the returned buffer is gone.
  capture::PixelBuffer lend(const Lease& lease);

  // The lease was not used (the grab failed): free at once.
  void give_back(const Lease& lease);

  // Detaches every segment from the server (the stream ends). Bytes still
  // held by frames stay mapped until those frames are gone; the pool is
  // empty afterwards.
  void release(SegmentServer& server);

  // Segments that exist / that frames hold now.
  std::size_t segment_count() const;
  std::size_t lent_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A new memfd of `size` bytes, mapped shared for reading and writing; the
// caller owns the descriptor and the mapping. Nothing if either failed.
struct SharedMemory {
  int fd = -1;
  std::uint8_t* data = nullptr;
};
std::optional<SharedMemory> create_shared_memory(std::size_t size);

// Alpha 255 in every pixel of a BGRA run, in place.
void force_opaque_in_place(std::uint8_t* pixels, std::size_t count) noexcept;

}  // namespace brelvano::capture_x11
