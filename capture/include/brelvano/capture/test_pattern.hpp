#pragma once

// The test-pattern backend: three synthetic windows with generated frames,
// needing no permission and no other applications.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "brelvano/capture/backend.hpp"

namespace brelvano::capture {

inline constexpr WindowId kTestPatternFirstId = 9000001;
inline constexpr WindowId kTestPatternLastId = 9000003;

inline constexpr bool is_test_pattern_id(WindowId id) noexcept {
  return id >= kTestPatternFirstId && id <= kTestPatternLastId;
}

// A synthetic window and the pixel size of the frames drawn for it.
struct TestPatternWindow {
  WindowInfo info;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
};

// The three windows, in order: 9000001 "Checker 16:10", 9000002 "Colour bars
// 4:3", 9000003 "Checker portrait 9:16".
std::array<TestPatternWindow, 3> build_test_pattern_windows();

// The three windows as a listing (without their pixel sizes).
std::vector<WindowInfo> list_test_pattern_windows();

// Draws the picture of `window` at `phase` (in [0, 1); the pattern cycles once
// every 10 s): width * 4 * height bytes of BGRA, stride width * 4, alpha 255.
// Odd ids draw a checkerboard, even ids colour bars over a grey ramp. Empty
// when width or height is 0.
std::vector<std::uint8_t> render_test_pattern(std::uint32_t width, std::uint32_t height,
                                              WindowId window, float phase);

// The same picture into `out`, which holds width * 4 * height bytes.
void render_test_pattern_into(std::uint8_t* out, std::uint32_t width, std::uint32_t height,
                              WindowId window, float phase);

// The pattern's phase after `elapsed` since a stream started: one cycle every 10 s.
float test_pattern_phase(FrameTime elapsed) noexcept;

// The frame period for a requested rate: 1 / fps (0 counts as 1), at least 5 ms.
std::chrono::nanoseconds test_pattern_period(std::uint32_t fps) noexcept;

class TestPatternBackend final : public CaptureBackend {
 public:
  TestPatternBackend();

  std::string_view name() const noexcept override { return "test-pattern"; }
  CaptureResult<std::vector<WindowInfo>> list_windows() override;
  // Starts a "capture-test-{id}" generator thread. Every other member of the
  // config than fps is ignored: frames always have the window's pixel size.
  CaptureResult<StreamHandle> start(WindowId window, const StreamConfig& config,
                                    StreamCallback callback) override;
  PermissionState permission_state() override { return PermissionState::NotRequired; }
  PermissionState request_permission() override { return PermissionState::NotRequired; }
  CaptureResult<Thumbnail> thumbnail(WindowId window, std::uint32_t max_width,
                                     std::uint32_t max_height, bool jpeg) override;
  std::vector<CaptureResult<Thumbnail>> thumbnails(std::span<const WindowId> windows,
                                                   std::uint32_t max_width,
                                                   std::uint32_t max_height, bool jpeg) override;
  std::optional<Thumbnail> app_icon(std::int32_t pid, std::uint32_t size) override;

 private:
  const std::array<TestPatternWindow, 3> windows_;
};

}  // namespace brelvano::capture
