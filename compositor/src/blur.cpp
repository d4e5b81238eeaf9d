/*
 * Blurs what already lies on the canvas inside a set of rectangles, working at a fraction of the
 * canvas size. A frame starts with begin_frame, which reserves parameter slots for the jobs to
 * come; each run_batch then cuts its jobs to their visible regions, fills six parameter records
 * per region and issues the passes. A job shrinks its canvas area into one low-resolution texture,
 * goes back and forth between two of them, and is composited onto the canvas. The texture pair and
 * the slot buffer live across frames and are replaced when their size no longer fits.
 */
#include "brelvano/compositor/blur.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstring>

#include "brelvano/compositor/log.hpp"

namespace brelvano::compositor {

namespace {
// Both values go into all six stage records at every scale, since the reduction factor is what
// follows the scale. The radius is three sigmas, where a Gaussian has dropped to about 1 percent
// of its peak.
constexpr float kKernelRadius = 6.0f;
constexpr float kSigma = 2.0f;
}  // namespace

// The factor is 16 canvas pixels per low-resolution texel at scale 1 and never less; taps is half
// of it, rounded up. Scale 1.5 gives 24 and 12, scale 1.05 rounds to 17 and gives 9 taps.
BlurFactor blur_factor(float scale) {
  float s16 = std::round(scale * 16.0f);
  // Written as a negation so that NaN lands here too; converting NaN or a negative float to an
  // unsigned integer is undefined.
  if (!(s16 > 0.0f)) s16 = 0.0f;
  const std::uint32_t f = std::max<std::uint32_t>(16, static_cast<std::uint32_t>(std::fmin(s16, 4096.0f)));
  return {f, f - f / 2};
}

// Division rounded up, plus two spare texels per axis: 1920 × 1080 at factor 16 gives 122 × 70.
gpu::TextureSize blur_pair_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
  return {(width + factor - 1) / factor + 2, (height + factor - 1) / factor + 2};
}

// Intersects the job with its clip and the canvas; none when less than half a pixel is left on
// either axis. For x from 100 to 300 at factor 16 the low-resolution span runs from floor(6.25) =
// 6 to ceil(18.75) = 19.
std::optional<BlurRegion> blur_region(const BlurJob& job, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t factor,
                                      gpu::TextureSize pair) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  float lox = std::fmax(job.rect.x, job.clip.x);
  float loy = std::fmax(job.rect.y, job.clip.y);
  float hix = std::fmin(job.rect.x + job.rect.w, job.clip.x + job.clip.w);
  float hiy = std::fmin(job.rect.y + job.rect.h, job.clip.y + job.clip.h);
  // A rect and clip that do not meet would give a negative extent; it becomes zero here.
  hix = lox + std::fmax(hix - lox, 0.0f);
  hiy = loy + std::fmax(hiy - loy, 0.0f);
  lox = std::fmax(lox, 0.0f);
  loy = std::fmax(loy, 0.0f);
  hix = std::fmin(hix, W);
  hiy = std::fmin(hiy, H);
  const float sw = std::fmax(hix - lox, 0.0f);
  const float sh = std::fmax(hiy - loy, 0.0f);
  if (!(sw >= 0.5f) || !(sh >= 0.5f)) {
    return std::nullopt;
  }
  const float f = static_cast<float>(factor);
  BlurRegion r;
  r.x0 = lox;
  r.y0 = loy;
  r.x1 = lox + sw;
  r.y1 = loy + sh;
  r.l0x = std::floor(r.x0 / f);
  r.l0y = std::floor(r.y0 / f);
  r.l1x = std::fmin(std::ceil(r.x1 / f), static_cast<float>(pair.width));
  r.l1y = std::fmin(std::ceil(r.y1 / f), static_cast<float>(pair.height));
  return r;
}

// The order of the records is the order of the stages in run_batch, which finds them by index. In
// each, sizes holds the target's size and then the source's, and clamp_r the part of the source
// that belongs to this job.
std::array<BlurParams, 6> blur_stage_params(const BlurJob& job, const BlurRegion& r,
                                            std::uint32_t width, std::uint32_t height,
                                            gpu::TextureSize pair, BlurFactor factor) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const float P = static_cast<float>(pair.width);
  const float Q = static_cast<float>(pair.height);
  const float f = static_cast<float>(factor.factor);
  const float n = static_cast<float>(factor.taps);
  const Vec4 low_dst{r.l0x, r.l0y, r.l1x - r.l0x, r.l1y - r.l0y};
  const Vec4 low_clamp{r.l0x, r.l0y, r.l1x, r.l1y};
  const Vec4 misc{f, n, 0.0f, kSigma};
  std::array<BlurParams, 6> p{};
  p[0].dst = low_dst;
  p[0].sizes = {P, Q, W, H};
  p[0].clamp_r = {r.x0, r.y0, r.x1, r.y1};
  p[0].misc = misc;
  p[0].dir = {0, 0, kKernelRadius, 0};
  for (int i = 1; i <= 4; ++i) {
    p[i].dst = low_dst;
    p[i].sizes = {P, Q, P, Q};
    p[i].clamp_r = low_clamp;
    p[i].misc = misc;
    // Stages 1 and 3 run horizontally, 2 and 4 vertically, so the pair is blurred twice along both
    // axes.
    const bool horizontal = i % 2 == 1;
    p[i].dir = {horizontal ? 1.0f : 0.0f, horizontal ? 0.0f : 1.0f, kKernelRadius, 0};
  }
  const float fx0 = std::floor(r.x0);
  const float fy0 = std::floor(r.y0);
  // Rounded outward to whole pixels: x from 10.4 to 20.2 becomes 10 with width 11. The exact edges
  // travel in clip.
  p[5].dst = {fx0, fy0, std::ceil(r.x1) - fx0, std::ceil(r.y1) - fy0};
  p[5].sizes = {W, H, P, Q};
  p[5].clamp_r = low_clamp;
  // The uncut rectangle, so that the rounded corners stay where the job put them even when clip
  // cuts part of it away.
  p[5].shape = {job.rect.x, job.rect.y, job.rect.w, job.rect.h};
  p[5].clip = {r.x0, r.y0, r.x1, r.y1};
  p[5].misc = {f, n, job.corner_radius, kSigma};
  p[5].dir = {0, 0, kKernelRadius, 0};
  return p;
}

BlurResources::BlurResources(gpu::GpuApi& api) : api_(api) {
  params_ = api_.create_buffer(std::size_t{capacity_} * kSlotBytes, "blur-params");
}

BlurResources::~BlurResources() {
  api_.destroy_buffer(params_);
  api_.destroy_texture(a_);
  api_.destroy_texture(b_);
}

// `jobs` must cover every run_batch until the next call, repeats included. Ten jobs need 60 slots,
// so a smaller buffer is replaced by one of 64; it never shrinks.
void BlurResources::begin_frame(std::size_t jobs) {
  used_ = 0;
  const std::uint64_t needed = std::uint64_t{6} * jobs;
  if (needed > capacity_) {
    capacity_ = static_cast<std::uint32_t>(std::bit_ceil(needed));
    api_.destroy_buffer(params_);
    params_ = api_.create_buffer(std::size_t{capacity_} * kSlotBytes, "blur-params");
  }
}

void BlurResources::run_batch(std::span<const BlurJob> jobs, gpu::Texture canvas,
                              std::uint32_t width, std::uint32_t height, BlurFactor factor) {
  const gpu::TextureSize pair = blur_pair_size(width, height, factor.factor);
  if (a_ == 0 || pair_ != pair || pair_factor_ != factor.factor) {
    api_.destroy_texture(a_);
    api_.destroy_texture(b_);
    a_ = api_.create_texture(gpu::Format::Rgba16F, pair.width, pair.height, "blur-low");
    b_ = api_.create_texture(gpu::Format::Rgba16F, pair.width, pair.height, "blur-low");
    pair_ = pair;
    pair_factor_ = factor.factor;
  }
  records_.clear();
  regions_.clear();
  for (const auto& job : jobs) {
    // A job with nothing visible takes no slots, so the records of regions_[j] always start at
    // records_[j * 6].
    if (auto region = blur_region(job, width, height, factor.factor, pair)) {
      auto stages = blur_stage_params(job, *region, width, height, pair, factor);
      records_.insert(records_.end(), stages.begin(), stages.end());
      regions_.push_back(*region);
    }
  }
  if (records_.empty()) {
    return;
  }
  // Gives up the whole batch before anything is written or drawn, as its records would run past
  // the end of the buffer.
  if (used_ + records_.size() > capacity_) {
    log_target(kLogCanvas)
        ->error("canvas: blur params overflow: begin_frame not called with the frame's job count");
    return;
  }
  slot_bytes_.assign(records_.size() * kSlotBytes, 0);
  // Records sit kSlotBytes apart, with zeros behind each, so a slot must be at least as large as
  // BlurParams.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    std::memcpy(slot_bytes_.data() + i * kSlotBytes, &records_[i], sizeof(BlurParams));
  }
  api_.write_buffer(params_, std::size_t{used_} * kSlotBytes, slot_bytes_.data(),
                    slot_bytes_.size());
  const std::uint32_t first = used_;
  // Later batches of the frame append behind these slots instead of overwriting parameters that
  // earlier passes use.
  used_ += static_cast<std::uint32_t>(records_.size());
  // Every change of target costs llvmpipe a hand-over between its threads, so jobs that
  // touch disjoint pixels run stage by stage together: six passes for the group instead of
  // six per job. Overlapping jobs keep their order, each seeing the one before it.
  const std::size_t jobs_run = regions_.size();
  std::size_t begin = 0;
  while (begin < jobs_run) {
    std::size_t end = begin + 1;
    // The next job must be clear of every job in the group, and the first that is not closes it.
    // If C overlaps A but B does not, A, B, C run as {A, B} and then {C}.
    while (end < jobs_run && std::all_of(regions_.begin() + static_cast<std::ptrdiff_t>(begin),
                                         regions_.begin() + static_cast<std::ptrdiff_t>(end),
                                         [&](const BlurRegion& r) {
                                           return blur_regions_disjoint(r, regions_[end]);
                                         })) {
      ++end;
    }
    struct Stage {
      gpu::BlurStage stage;
      gpu::Texture target;
      gpu::Texture source;
    };
    // No stage reads the texture it writes, and the fourth blur ends in a_, which the composite
    // reads.
    const Stage stages[6] = {{gpu::BlurStage::Down, a_, canvas},  {gpu::BlurStage::Blur, b_, a_},
                             {gpu::BlurStage::Blur, a_, b_},      {gpu::BlurStage::Blur, b_, a_},
                             {gpu::BlurStage::Blur, a_, b_},      {gpu::BlurStage::Composite, canvas, a_}};
    // With first = 12, stage 3 of the second job reads slot 12 + 6 + 3 = 21.
    for (std::uint32_t s = 0; s < 6; ++s) {
      for (std::size_t j = begin; j < end; ++j) {
        api_.blur_stage(stages[s].stage, stages[s].target, stages[s].source, params_,
                        first + static_cast<std::uint32_t>(j * 6) + s);
      }
    }
    begin = end;
  }
}

bool blur_regions_disjoint(const BlurRegion& a, const BlurRegion& b) {
  // What a job reads and writes: canvas pixels floor(x0) .. ceil(x1) and low-resolution
  // texels l0 .. l1 (the last with weight 0 at most), each widened by one for safety.
  auto apart = [](float a0, float a1, float b0, float b1) {
    // Spans ending at 10 and starting at 13 are apart (11 < 12); a start at 12 is too close.
    return std::floor(a1) + 1.0f < std::floor(b0) - 1.0f || std::floor(b1) + 1.0f < std::floor(a0) - 1.0f;
  };
  const bool canvas_apart = apart(a.x0, std::ceil(a.x1), b.x0, std::ceil(b.x1)) ||
                            apart(a.y0, std::ceil(a.y1), b.y0, std::ceil(b.y1));
  const bool low_apart = apart(a.l0x, a.l1x, b.l0x, b.l1x) || apart(a.l0y, a.l1y, b.l0y, b.l1y);
  // Separate canvas pixels are not enough: at factor 16, x from 0 to 20 and from 24 to 40 are
  // apart on the canvas, but their texels 0 to 2 and 1 to 3 overlap, and one job would overwrite
  // the other's intermediate result.
  return canvas_apart && low_apart;
}

}  // namespace brelvano::compositor
