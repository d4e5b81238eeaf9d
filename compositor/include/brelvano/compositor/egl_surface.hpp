#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/target.hpp"

namespace brelvano::compositor {

class ShmWindowPut;

// An EGL window surface on a native X window that the main thread created. The surface
// belongs to the render thread whose context draws into it; it is released there, before
// the X window goes.
class EglWindowSurface final : public PresentSurface {
 public:
  // Fails on a window that no longer exists, and then sets `gone`.
  static Result<std::unique_ptr<EglWindowSurface>> create(GlContext& gl, unsigned long window);
  static Result<std::unique_ptr<EglWindowSurface>> create(GlContext& gl, unsigned long window, bool& gone);
  ~EglWindowSurface() override;

  // Opaque on a 24-bit window; premultiplied too on a 32-bit one.
  SurfaceCapabilities capabilities() const override;
  void configure(const SurfaceConfig& config) override;
  SurfaceAcquire acquire() override;
  bool encodes_srgb() const override { return false; }
  void present() override;
  // Its size when the window system keeps the image between presents (EGL's preserved
  // swap behaviour, which the software rasteriser offers).
  std::optional<gpu::TextureSize> kept_image_size() const override;
  // Through MIT-SHM when the X server offers it and can attach this process's memory.
  bool can_put() const override;
  bool put(std::span<const gpu::ScissorRect> rects, const PutFill& fill) override;
  unsigned depth() const { return depth_; }

  // Set from the main thread when the window is iconified or hidden.
  std::atomic<bool> occluded{false};

 private:
  EglWindowSurface() = default;
  GlContext* gl_ = nullptr;
  void* surface_ = nullptr;
  unsigned depth_ = 24;  // 32: an ARGB window, whose alpha a compositing manager reads
  bool preserved_ = false;
  int interval_ = -1;
  int wanted_interval_ = 1;
  std::unique_ptr<ShmWindowPut> puts_;
};

// The Presenter's window surface as the main thread hands it over: the X window and its
// format only. Its EGL surface needs the render thread's context, so it is made on the
// first acquire after `adopt` and destroyed there; a surface dropped before that (a send
// that failed) owns no EGL object.
class DeferredWindowSurface final : public PresentSurface {
 public:
  // `exposures`: the counter the main thread raises on every expose of the window; none
  // when nothing counts them (every frame is then drawn). `hidden`: set by the main thread
  // while nobody can see the window (its top-level minimised, unmapped or covered); the
  // surface then reports itself occluded.
  explicit DeferredWindowSurface(unsigned long window,
                                 std::shared_ptr<const std::atomic<std::uint64_t>> exposures = nullptr,
                                 std::shared_ptr<const std::atomic<bool>> hidden = nullptr)
      : window_(window), exposures_(std::move(exposures)), hidden_(std::move(hidden)) {}

  void adopt(GlContext& gl) override { gl_ = &gl; }
  SurfaceCapabilities capabilities() const override;
  void configure(const SurfaceConfig& config) override;
  SurfaceAcquire acquire() override;
  bool encodes_srgb() const override { return false; }
  void present() override;
  std::optional<std::uint64_t> exposures() const override {
    if (!exposures_) return std::nullopt;
    return exposures_->load(std::memory_order_acquire);
  }
  std::optional<gpu::TextureSize> kept_image_size() const override {
    return surface_ ? surface_->kept_image_size() : std::nullopt;
  }
  bool can_put() const override { return surface_ && surface_->can_put(); }
  bool put(std::span<const gpu::ScissorRect> rects, const PutFill& fill) override {
    return surface_ && surface_->put(rects, fill);
  }

  // Set from the main thread when the window is iconified or hidden.
  std::atomic<bool> occluded{false};
  unsigned long window() const { return window_; }

 private:
  unsigned long window_ = 0;
  std::shared_ptr<const std::atomic<std::uint64_t>> exposures_;
  std::shared_ptr<const std::atomic<bool>> hidden_;
  bool gone_ = false;  // the window was destroyed before its surface was made: Lost for good
  GlContext* gl_ = nullptr;
  std::unique_ptr<EglWindowSurface> surface_;
  std::optional<SurfaceConfig> config_;
};

// An off-screen pbuffer of the configured size that keeps what each present showed, so
// tests can read back exactly what a window would have displayed.
class EglPbufferSurface final : public PresentSurface {
 public:
  static Result<std::unique_ptr<EglPbufferSurface>> create(GlContext& gl, std::uint32_t width,
                                                           std::uint32_t height);
  ~EglPbufferSurface() override;

  SurfaceCapabilities capabilities() const override;
  void configure(const SurfaceConfig& config) override;
  SurfaceAcquire acquire() override;
  bool encodes_srgb() const override { return false; }
  void present() override;
  // A pbuffer has one image, which stays as drawn.
  std::optional<gpu::TextureSize> kept_image_size() const override {
    if (surface_ == nullptr) return std::nullopt;
    return gpu::TextureSize{width_, height_};
  }

  // RGBA rows, top first, of the last presented image.
  const std::vector<std::uint8_t>& last_image() const { return last_image_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  EglPbufferSurface() = default;
  bool make(std::uint32_t width, std::uint32_t height);
  GlContext* gl_ = nullptr;
  void* surface_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> last_image_;
};

}  // namespace brelvano::compositor
