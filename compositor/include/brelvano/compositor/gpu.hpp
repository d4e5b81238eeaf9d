#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/gpu_api.hpp"

namespace brelvano::compositor {

// Where the EGL display comes from: an X connection of its own for windows, or Mesa's
// surfaceless platform for headless rendering.
enum class DisplayPlatform : std::uint8_t { Surfaceless, X11 };

// The alpha channel of the config the context's surfaces use: none for opaque windows (it
// matches 24-bit visuals), 8 bits for transparent ones drawn on 32-bit ARGB windows. No
// EGL config reports a 32-bit native visual on llvmpipe, yet a window surface on a depth-32
// window works with an alpha-8 config and alpha reaches the pixels, so the choice goes by
// alpha size, never by visual id.
enum class SurfaceAlpha : std::uint8_t { Opaque, Alpha8 };

// Whether the context's X11 display is the one the canvas draws on or one of its own.
// llvmpipe's contexts on one display look into each other's frames in flight under a lock of
// the display's (Mesa 22.3), and a thread that draws while the canvas draws can crash there;
// a display of its own gives it a driver screen of its own. Made once and kept, as the
// shared one is.
enum class DisplayShare : std::uint8_t { Canvas, Own };

struct EglDisplayRef;  // a reference-counted EGLDisplay; terminated with its last holder
class GlContext;

// The shared connection to the GPU: the EGL display, the config the compositor's contexts
// and window surfaces use, the adapter description and the limits read at creation. It is
// immutable and shared between threads; GL contexts are made from it per owning thread.
class GpuContext : public std::enable_shared_from_this<GpuContext> {
 public:
  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  DisplayPlatform platform() const { return platform_; }
  SurfaceAlpha surface_alpha() const { return alpha_; }
  // "<renderer> (<vendor>, <version>)" as the driver reports it.
  const std::string& adapter() const { return adapter_; }
  std::uint32_t max_texture_size() const { return max_texture_size_; }
  // The EGLDisplay and EGLConfig, for surface creation (opaque here to keep EGL out of the
  // public headers).
  void* egl_display() const;
  void* egl_config() const { return config_; }
  // The X visual the config draws into (EGL_NATIVE_VISUAL_ID), 0 when it names none: a
  // window made for the surface must have it.
  unsigned long native_visual_id() const;
  // The X connection EGL uses on the X11 platform, else null.
  void* x11_display() const;
  // Sends what is buffered on that connection (nothing on the surfaceless platform).
  void flush_x11() const;

  // A GL 3.3 core context for the calling thread, made current there without a surface.
  Result<std::unique_ptr<GlContext>> create_thread_context() const;

 private:
  friend Result<std::shared_ptr<const GpuContext>> create_gpu_context(DisplayPlatform, SurfaceAlpha, DisplayShare);
  GpuContext() = default;

  DisplayPlatform platform_ = DisplayPlatform::Surfaceless;
  SurfaceAlpha alpha_ = SurfaceAlpha::Opaque;
  std::shared_ptr<EglDisplayRef> display_;
  void* config_ = nullptr;
  std::string adapter_;
  std::uint32_t max_texture_size_ = 0;
};

// Opens the display, picks the config, probes the driver once (adapter text, limits) and
// logs "compositor adapter: {}". Adapter when no display or config is usable, Device when
// no GL 3.3 core context can be made. Nothing stays allocated on failure.
Result<std::shared_ptr<const GpuContext>> create_gpu_context(DisplayPlatform platform,
                                                             SurfaceAlpha alpha = SurfaceAlpha::Opaque,
                                                             DisplayShare share = DisplayShare::Canvas);

// Records the thread that owns a GL object and checks it on use: a GL context is current
// on one thread only, so every GL-owning object must stay there.
class ThreadAffinity {
 public:
  ThreadAffinity() : owner_(std::this_thread::get_id()) {}
  // For objects made on one thread and handed to the thread that uses them: the owner is
  // the thread of the first check.
  struct BindOnFirstUse {};
  explicit ThreadAffinity(BindOnFirstUse) {}
  bool on_owner() const {
    if (owner_ == std::thread::id{}) owner_ = std::this_thread::get_id();
    return std::this_thread::get_id() == owner_;
  }
  // Aborts in debug builds, logs once otherwise.
  void check(const char* what) const;

 private:
  mutable std::thread::id owner_;
  mutable bool reported_ = false;
};

// One thread's GL context with its GPU-call layer. Current on the thread that made it
// (without a surface) from creation until it is destroyed there.
class GlContext {
 public:
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  gpu::GpuApi& api() { return *api_; }
  const std::shared_ptr<const GpuContext>& gpu() const { return gpu_; }
  void* egl_context() const { return context_; }

  // Makes a window or pbuffer surface the draw target (null: back to no surface).
  bool bind_surface(void* egl_surface);
  // Whether the driver reported a context reset since the last call (logged once).
  bool check_reset();

 private:
  friend class GpuContext;
  GlContext() = default;

  std::shared_ptr<const GpuContext> gpu_;
  void* context_ = nullptr;
  std::unique_ptr<gpu::GpuApi> api_;
  ThreadAffinity affinity_;
  bool reset_reported_ = false;
};

}  // namespace brelvano::compositor
