#include "brelvano/compositor/egl_surface.hpp"

#include <epoxy/egl.h>
#include <fmt/format.h>

#include "brelvano/compositor/log.hpp"
#include "egl_error.hpp"
#include "shm_put.hpp"
#include "x11_window_hold.hpp"

namespace brelvano::compositor {

Result<std::unique_ptr<EglWindowSurface>> EglWindowSurface::create(GlContext& gl,
                                                                   unsigned long window) {
  bool gone = false;
  return create(gl, window, gone);
}

Result<std::unique_ptr<EglWindowSurface>> EglWindowSurface::create(GlContext& gl, unsigned long window,
                                                                   bool& gone) {
  gone = false;
  EGLDisplay dpy = gl.gpu()->egl_display();
  EGLNativeWindowType native = static_cast<EGLNativeWindowType>(window);
  EGLSurface s = EGL_NO_SURFACE;
  // Any client may destroy the window at any moment (xdotool windowclose), and Mesa's
  // software path crashes making a surface on a window that is gone; drawing into one that
  // goes later is harmless.
  unsigned depth = 0;
  const bool exists = while_window_exists(
      gl.gpu()->x11_display(), window,
      [&] { s = eglCreateWindowSurface(dpy, static_cast<EGLConfig>(gl.gpu()->egl_config()), native, nullptr); },
      &depth);
  if (!exists) {
    gone = true;
    return std::unexpected(CompositorError::surface(fmt::format("the window 0x{:x} no longer exists", window)));
  }
  if (s == EGL_NO_SURFACE) {
    return std::unexpected(CompositorError::surface(egl_error_text("no EGL surface for the window")));
  }
  auto out = std::unique_ptr<EglWindowSurface>(new EglWindowSurface());
  out->gl_ = &gl;
  out->surface_ = s;
  if (depth != 0) out->depth_ = depth;
  // A back buffer that stays as drawn lets a frame that changed a little draw only that
  // little before the swap; without it every present draws the whole image.
  EGLint types = 0;
  if (eglGetConfigAttrib(dpy, static_cast<EGLConfig>(gl.gpu()->egl_config()), EGL_SURFACE_TYPE, &types) &&
      (types & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) != 0) {
    out->preserved_ = eglSurfaceAttrib(dpy, s, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED) == EGL_TRUE;
  }
  // What changed can then go into the window without sending all of the image again.
  out->puts_ = ShmWindowPut::create(gl.gpu()->x11_display(), window);
  return out;
}

bool EglWindowSurface::can_put() const { return puts_ && puts_->usable(); }

bool EglWindowSurface::put(std::span<const gpu::ScissorRect> rects, const PutFill& fill) {
  if (!puts_ || !puts_->put(rects, fill)) return false;
  gl_->bind_surface(nullptr);
  return true;
}

std::optional<gpu::TextureSize> EglWindowSurface::kept_image_size() const {
  if (!preserved_) return std::nullopt;
  // Read after the acquire made the surface current: a window resized since is seen here.
  EGLDisplay dpy = gl_->gpu()->egl_display();
  EGLint w = 0, h = 0;
  if (!eglQuerySurface(dpy, static_cast<EGLSurface>(surface_), EGL_WIDTH, &w) ||
      !eglQuerySurface(dpy, static_cast<EGLSurface>(surface_), EGL_HEIGHT, &h) || w <= 0 || h <= 0) {
    return std::nullopt;
  }
  return gpu::TextureSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

EglWindowSurface::~EglWindowSurface() {
  puts_.reset();
  if (surface_ != nullptr) {
    gl_->bind_surface(nullptr);
    eglDestroySurface(gl_->gpu()->egl_display(), static_cast<EGLSurface>(surface_));
  }
}

SurfaceCapabilities EglWindowSurface::capabilities() const {
  // A 24-bit visual: opaque BGRA bytes, no compositing alpha. A 32-bit ARGB window: a
  // compositing manager reads its bytes as premultiplied colour.
  if (depth_ == 32) {
    return {{"bgra8unorm"}, {"opaque", "premultiplied"}, {PresentMode::Fifo, PresentMode::Immediate}};
  }
  return {{"bgra8unorm"}, {"opaque"}, {PresentMode::Fifo, PresentMode::Immediate}};
}

void EglWindowSurface::configure(const SurfaceConfig& config) {
  // The window's size is the X server's; the configured size is what the viewport uses.
  wanted_interval_ = config.present_mode == PresentMode::Immediate ? 0 : 1;
}

SurfaceAcquire EglWindowSurface::acquire() {
  if (occluded.load(std::memory_order_relaxed)) {
    return {SurfaceStatus::Occluded, {}};
  }
  if (!gl_->bind_surface(surface_)) {
    const EGLint error = eglGetError();
    if (error == EGL_BAD_SURFACE || error == EGL_BAD_NATIVE_WINDOW) {
      return {SurfaceStatus::Lost, {}};
    }
    return {SurfaceStatus::Validation, fmt::format("EGL error 0x{:x}", static_cast<unsigned>(error))};
  }
  if (interval_ != wanted_interval_) {
    eglSwapInterval(gl_->gpu()->egl_display(), wanted_interval_);
    interval_ = wanted_interval_;
  }
  return {SurfaceStatus::Success, {}};
}

void EglWindowSurface::present() {
  eglSwapBuffers(gl_->gpu()->egl_display(), static_cast<EGLSurface>(surface_));
  gl_->bind_surface(nullptr);
}

SurfaceCapabilities DeferredWindowSurface::capabilities() const {
  return {{"bgra8unorm"}, {"opaque"}, {PresentMode::Fifo, PresentMode::Immediate}};
}

void DeferredWindowSurface::configure(const SurfaceConfig& config) {
  config_ = config;
  if (surface_) surface_->configure(config);
}

SurfaceAcquire DeferredWindowSurface::acquire() {
  if (occluded.load(std::memory_order_relaxed) || (hidden_ && hidden_->load(std::memory_order_acquire))) {
    return {SurfaceStatus::Occluded, {}};
  }
  if (gone_) return {SurfaceStatus::Lost, {}};
  if (!surface_) {
    if (gl_ == nullptr) {
      return {SurfaceStatus::Validation, "the window surface was not handed to a render thread"};
    }
    auto made = EglWindowSurface::create(*gl_, window_, gone_);
    if (gone_) {
      // Destroyed by another client before the first frame: its owner closes it, and until
      // then there is nothing to draw into.
      log_target(kLogTarget)->info("canvas surface: {}", made.error().detail());
      return {SurfaceStatus::Lost, {}};
    }
    if (!made) return {SurfaceStatus::Validation, made.error().detail()};
    surface_ = std::move(*made);
    if (config_) surface_->configure(*config_);
  }
  return surface_->acquire();
}

void DeferredWindowSurface::present() {
  if (surface_) surface_->present();
}

Result<std::unique_ptr<EglPbufferSurface>> EglPbufferSurface::create(GlContext& gl,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) {
  auto out = std::unique_ptr<EglPbufferSurface>(new EglPbufferSurface());
  out->gl_ = &gl;
  if (!out->make(width, height)) {
    return std::unexpected(CompositorError::surface(egl_error_text("no pbuffer surface")));
  }
  return out;
}

bool EglPbufferSurface::make(std::uint32_t width, std::uint32_t height) {
  EGLDisplay dpy = gl_->gpu()->egl_display();
  if (surface_ != nullptr) {
    gl_->bind_surface(nullptr);
    eglDestroySurface(dpy, static_cast<EGLSurface>(surface_));
    surface_ = nullptr;
  }
  const EGLint attribs[] = {EGL_WIDTH, static_cast<EGLint>(width), EGL_HEIGHT,
                            static_cast<EGLint>(height), EGL_NONE};
  EGLSurface s =
      eglCreatePbufferSurface(dpy, static_cast<EGLConfig>(gl_->gpu()->egl_config()), attribs);
  if (s == EGL_NO_SURFACE) return false;
  surface_ = s;
  width_ = width;
  height_ = height;
  return true;
}

EglPbufferSurface::~EglPbufferSurface() {
  if (surface_ != nullptr) {
    gl_->bind_surface(nullptr);
    eglDestroySurface(gl_->gpu()->egl_display(), static_cast<EGLSurface>(surface_));
  }
}

SurfaceCapabilities EglPbufferSurface::capabilities() const {
  return {{"bgra8unorm"}, {"opaque"}, {PresentMode::Fifo, PresentMode::Immediate}};
}

void EglPbufferSurface::configure(const SurfaceConfig& config) {
  if (config.width != width_ || config.height != height_) {
    make(config.width, config.height);
  }
}

SurfaceAcquire EglPbufferSurface::acquire() {
  if (surface_ == nullptr || !gl_->bind_surface(surface_)) {
    return {SurfaceStatus::Lost, {}};
  }
  return {SurfaceStatus::Success, {}};
}

void EglPbufferSurface::present() {
  last_image_ = gl_->api().read_framebuffer(width_, height_);
  gl_->bind_surface(nullptr);
}

}  // namespace brelvano::compositor
