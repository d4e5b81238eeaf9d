#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/scene.hpp"

namespace brelvano::compositor {

// The uniform record of one blur stage: seven vec4, 112 bytes (std140).
struct BlurParams {
  Vec4 dst{};      // rectangle rasterised in the stage's target, target px
  Vec4 sizes{};    // target width, height, source width, height
  Vec4 clamp_r{};  // sample clamp in source px (x0, y0, x1, y1)
  Vec4 shape{};    // composite: the rounded rectangle, canvas px
  Vec4 clip{};     // composite: clip, canvas px (x0, y0, x1, y1)
  Vec4 misc{};     // factor, taps per axis, corner radius, sigma
  Vec4 dir{};      // direction x, y, kernel radius, 0
  bool operator==(const BlurParams&) const = default;
};
static_assert(sizeof(BlurParams) == 112);

struct BlurFactor {
  std::uint32_t factor = 16;  // canvas px per low-resolution texel
  std::uint32_t taps = 8;     // samples per axis in the downsample
  bool operator==(const BlurFactor&) const = default;
};
// f = max(16, round(scale × 16)), taps = f − ⌊f/2⌋.
BlurFactor blur_factor(float scale);

// The low-resolution pair's size for a canvas: ⌈W/f⌉ + 2 by ⌈H/f⌉ + 2.
gpu::TextureSize blur_pair_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor);

// A job's region clamped to its clip and the canvas, and its low-resolution footprint;
// none when it is under half a pixel on either side.
struct BlurRegion {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float l0x = 0, l0y = 0, l1x = 0, l1y = 0;
};
std::optional<BlurRegion> blur_region(const BlurJob& job, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t factor,
                                      gpu::TextureSize pair);

// Whether two jobs' regions share no canvas pixel and no low-resolution texel, read or
// written: then running them stage by stage together gives what running them in turn gives.
bool blur_regions_disjoint(const BlurRegion& a, const BlurRegion& b);

// The six stage records of one job: down, horizontal, vertical, horizontal, vertical,
// composite.
std::array<BlurParams, 6> blur_stage_params(const BlurJob& job, const BlurRegion& region,
                                            std::uint32_t width, std::uint32_t height,
                                            gpu::TextureSize pair, BlurFactor factor);

// The blur's GPU side: the slotted uniform buffer and the low-resolution pair.
class BlurResources {
 public:
  static constexpr std::uint32_t kInitialSlots = 96;
  static constexpr std::size_t kSlotBytes = 256;

  explicit BlurResources(gpu::GpuApi& api);
  ~BlurResources();
  BlurResources(const BlurResources&) = delete;
  BlurResources& operator=(const BlurResources&) = delete;

  // Reserves six slots per job of the frame before any blur runs.
  void begin_frame(std::size_t jobs);
  // Runs the jobs of one batch over the canvas, in order.
  void run_batch(std::span<const BlurJob> jobs, gpu::Texture canvas, std::uint32_t width,
                 std::uint32_t height, BlurFactor factor);

  std::uint32_t capacity() const { return capacity_; }
  std::uint32_t used() const { return used_; }
  gpu::TextureSize pair_size() const { return pair_; }

 private:
  gpu::GpuApi& api_;
  gpu::Buffer params_ = 0;
  std::uint32_t capacity_ = kInitialSlots;
  std::uint32_t used_ = 0;
  gpu::Texture a_ = 0;
  gpu::Texture b_ = 0;
  gpu::TextureSize pair_{};
  std::uint32_t pair_factor_ = 0;
  std::vector<BlurParams> records_;
  std::vector<BlurRegion> regions_;
  std::vector<std::uint8_t> slot_bytes_;
};

}  // namespace brelvano::compositor
