#pragma once

// Stills of windows for the picker: one MIT-SHM grab of each window's named
// pixmap, fitted and encoded. A window that keeps being asked for stays
// redirected, so that a covered window shows its own pixels; it is released
// once nobody has asked for it for a while, or at once when its caller says it
// no longer watches it.

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "brelvano/capture/backend.hpp"

namespace brelvano::capture_x11 {

class StillCapture {
 public:
  StillCapture();
  ~StillCapture();
  StillCapture(const StillCapture&) = delete;
  StillCapture& operator=(const StillCapture&) = delete;

  // One result per id, in order. Every request of a batch is sent before the first
  // reply is read. Thread-safe; batches run one at a time.
  std::vector<capture::CaptureResult<capture::Thumbnail>> take(std::span<const capture::WindowId> windows,
                                                               std::uint32_t max_width,
                                                               std::uint32_t max_height, bool jpeg);

  // Lets go at once of every redirected window not among `windows` (none: of all).
  void keep_only(std::span<const capture::WindowId> windows);

  // How many windows are kept redirected now (for tests and the benchmark).
  std::size_t redirected_count();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelvano::capture_x11
