/*
 * Opens EGL displays, picks a framebuffer config and makes the OpenGL 3.3 core contexts that
 * drawing runs on. create_gpu_context comes first: it takes a shared display, chooses a config and
 * makes a short-lived probe context to read the adapter text and texture limit.
 * create_thread_context then makes a lasting context on the thread that calls it, builds the GL
 * call layer on it and holds the GpuContext by shared pointer. Displays sit in static holders
 * behind one mutex, so several GpuContexts can rest on the same display.
 */
#include "brelvano/compositor/gpu.hpp"

#include <cstdlib>
#include <mutex>

#include <X11/Xlib.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include "brelvano/compositor/log.hpp"
#include "egl_error.hpp"
#include "gl_api_impl.hpp"

namespace brelvano::compositor {

// EGL hands back the same EGLDisplay for the same native display, so terminating it for
// one holder would pull it from under every other: one reference-counted wrapper per
// native display, terminated when the last holder lets go.
struct EglDisplayRef {
  EGLDisplay display = EGL_NO_DISPLAY;
  // Set for X11 displays only. The connection is owned here and closed last.
  Display* x11 = nullptr;
  ~EglDisplayRef() {
    if (display != EGL_NO_DISPLAY) {
      // A context that is still current outlives eglTerminate, so this thread lets go of its own
      // first.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglTerminate(display);
    }
    if (x11 != nullptr) {
      // Closed after eglTerminate, because the EGL display was made from this connection and can
      // still use it while shutting down.
      XCloseDisplay(x11);
    }
  }
};

// eglGetError also resets the stored error, so this must run straight after the failing EGL call,
// before any other. Error 0x3001 gives "no EGL display (EGL error 0x3001)".
std::string egl_error_text(const char* what) {
  return fmt::format("{} (EGL error 0x{:x})", what, static_cast<unsigned>(eglGetError()));
}

namespace {

std::mutex& displays_mutex() {
  static std::mutex m;
  return m;
}
// Weak, so the holder itself keeps nothing alive: when the last GpuContext lets go the display is
// terminated, and the next call opens a new one.
std::weak_ptr<EglDisplayRef>& surfaceless_display() {
  static std::weak_ptr<EglDisplayRef> d;
  return d;
}
// The X11 display, once initialised, stays for the process: Mesa keeps part of what each
// initialisation allocates after eglTerminate (about half a MiB per Presenter opening on
// llvmpipe), while contexts and surfaces made on a kept display give all of theirs back.
// Never destroyed: at exit EGL finishes its displays itself, before static destructors
// would run.
std::shared_ptr<EglDisplayRef>& x11_display(DisplayShare share) {
  static auto* canvas = new std::shared_ptr<EglDisplayRef>();
  static auto* own = new std::shared_ptr<EglDisplayRef>();
  // Own has a slot apart from the one every other value uses. Read or write the returned reference
  // only with displays_mutex held.
  return share == DisplayShare::Own ? *own : *canvas;
}

// Returns the display already held for the platform, or opens, initialises and stores one. A
// failure returns before the store, so the holder stays empty and a later call tries again, while
// the local reference cleans up what was opened so far.
Result<std::shared_ptr<EglDisplayRef>> open_display(DisplayPlatform platform, DisplayShare share) {
  // Held across the opening, so that two first openings at once make one display.
  std::unique_lock x11_lock(displays_mutex(), std::defer_lock);
  if (platform == DisplayPlatform::Surfaceless) {
    std::lock_guard lock(displays_mutex());
    if (auto existing = surfaceless_display().lock()) {
      return existing;
    }
  } else {
    x11_lock.lock();
    if (x11_display(share)) {
      return x11_display(share);
    }
  }
  // These are client extensions, which can be asked for before any display exists, hence
  // EGL_NO_DISPLAY.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") &&
      !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_KHR_platform_base")) {
    return std::unexpected(CompositorError::adapter("EGL has no platform displays"));
  }
  auto ref = std::make_shared<EglDisplayRef>();
  if (platform == DisplayPlatform::X11) {
    // EGL gets an X connection of its own: GTK keeps its connection to itself.
    ref->x11 = XOpenDisplay(nullptr);
    if (ref->x11 == nullptr) {
      return std::unexpected(CompositorError::adapter("cannot open the X display"));
    }
    ref->display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, ref->x11, nullptr);
  } else {
    ref->display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                            nullptr);
  }
  if (ref->display == EGL_NO_DISPLAY) {
    return std::unexpected(CompositorError::adapter(egl_error_text("no EGL display")));
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(ref->display, &major, &minor) != EGL_TRUE) {
    // The text is taken before anything can change the error. Clearing the handle then makes the
    // destructor skip eglTerminate on a display that was not initialised, yet still close the X
    // connection.
    auto text = egl_error_text("EGL initialisation failed");
    ref->display = EGL_NO_DISPLAY;
    return std::unexpected(CompositorError::adapter(text));
  }
  if (platform == DisplayPlatform::Surfaceless) {
    std::lock_guard lock(displays_mutex());
    surfaceless_display() = ref;
  } else {
    // x11_lock is still held here, and a std::mutex must not be locked twice by one thread, so
    // this branch takes no lock.
    x11_display(share) = ref;
  }
  return ref;
}

// eglChooseConfig treats the sizes as minimums and sorts deeper colour first, so a request for 8
// bits can list 10-bit configs ahead. The loop therefore reads the sizes back and takes the first
// exact match. Null means no usable config.
EGLConfig choose_config(EGLDisplay display, DisplayPlatform platform, SurfaceAlpha alpha) {
  // On X11 the config must serve windows as well as pbuffers; a surfaceless display has no
  // windows.
  const EGLint surface_bits =
      platform == DisplayPlatform::X11 ? (EGL_WINDOW_BIT | EGL_PBUFFER_BIT) : EGL_PBUFFER_BIT;
  const EGLint attribs[] = {EGL_RED_SIZE,        8,
                            EGL_GREEN_SIZE,      8,
                            EGL_BLUE_SIZE,       8,
                            EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                            EGL_SURFACE_TYPE,    surface_bits,
                            EGL_CONFORMANT,      EGL_OPENGL_BIT,
                            EGL_NONE};
  EGLConfig configs[64];
  EGLint count = 0;
  if (eglChooseConfig(display, attribs, configs, 64, &count) != EGL_TRUE || count == 0) {
    return nullptr;
  }
  // Exactly 8 bits a colour channel, and the alpha asked for: none matches 24-bit X visuals,
  // 8 bits carries a transparent window's alpha.
  const EGLint wanted_alpha = alpha == SurfaceAlpha::Alpha8 ? 8 : 0;
  for (EGLint i = 0; i < count; ++i) {
    EGLint r = 0, a = 0;
    eglGetConfigAttrib(display, configs[i], EGL_RED_SIZE, &r);
    eglGetConfigAttrib(display, configs[i], EGL_ALPHA_SIZE, &a);
    if (r == 8 && a == wanted_alpha) {
      return configs[i];
    }
  }
  // A missing alpha channel cannot be made up for, so this fails; without that wish the first
  // listed config will do.
  if (alpha == SurfaceAlpha::Alpha8) return nullptr;
  return configs[0];
}

// The bound API is per-thread state and defaults to OpenGL ES, so it is set before each creation.
// No share context is given, so GL objects of one context are not visible in another.
EGLContext make_context(EGLDisplay display, EGLConfig config) {
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    return EGL_NO_CONTEXT;
  }
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
  return eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
}

// A new context, current on the calling thread.
Result<EGLContext> make_current_context(EGLDisplay display, EGLConfig config) {
  EGLContext context = make_context(display, config);
  if (context == EGL_NO_CONTEXT) {
    return std::unexpected(
        CompositorError::device(egl_error_text("no OpenGL 3.3 core context")));
  }
  // Binding without a surface needs EGL_KHR_surfaceless_context, which create_gpu_context checks
  // before it gets here.
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    // Read before eglDestroyContext, which would replace the error.
    auto text = egl_error_text("cannot make the context current");
    eglDestroyContext(display, context);
    return std::unexpected(CompositorError::device(text));
  }
  return context;
}

}  // namespace

GpuContext::~GpuContext() = default;

// The X visual a window needs for this config to draw to it; 0 when there is no config or the
// query fails.
unsigned long GpuContext::native_visual_id() const {
  EGLint id = 0;
  if (config_ == nullptr ||
      !eglGetConfigAttrib(static_cast<EGLDisplay>(egl_display()), static_cast<EGLConfig>(config_), EGL_NATIVE_VISUAL_ID, &id)) {
    return 0;
  }
  return static_cast<unsigned long>(id);
}

void* GpuContext::egl_display() const { return display_ ? display_->display : nullptr; }
void* GpuContext::x11_display() const { return display_ ? display_->x11 : nullptr; }
void GpuContext::flush_x11() const {
  // Sends the requests buffered on this connection without waiting for replies; a surfaceless
  // display has none to send.
  if (display_ && display_->x11 != nullptr) XFlush(display_->x11);
}

Result<std::shared_ptr<const GpuContext>> create_gpu_context(DisplayPlatform platform, SurfaceAlpha alpha,
                                                             DisplayShare share) {
  auto display = open_display(platform, share);
  if (!display) {
    return std::unexpected(display.error());
  }
  EGLDisplay dpy = (*display)->display;
  EGLConfig config = choose_config(dpy, platform, alpha);
  if (config == nullptr) {
    return std::unexpected(CompositorError::adapter(alpha == SurfaceAlpha::Alpha8
                                                        ? "no EGL config with alpha for OpenGL 3.3 rendering"
                                                        : "no EGL config for OpenGL 3.3 rendering"));
  }
  if (!epoxy_has_egl_extension(dpy, "EGL_KHR_surfaceless_context")) {
    return std::unexpected(CompositorError::adapter("EGL lacks surfaceless contexts"));
  }
  // The probe reads the identity and limits on the calling thread, then goes away: contexts
  // are made per owning thread.
  EGLContext previous = eglGetCurrentContext();
  EGLSurface prev_draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface prev_read = eglGetCurrentSurface(EGL_READ);
  EGLDisplay prev_display = eglGetCurrentDisplay();
  auto made = make_current_context(dpy, config);
  if (!made) {
    return std::unexpected(made.error());
  }
  EGLContext probe = *made;
  // Owned by a shared_ptr from the start, because create_thread_context calls shared_from_this on
  // it.
  auto ctx = std::shared_ptr<GpuContext>(new GpuContext());
  ctx->platform_ = platform;
  ctx->alpha_ = alpha;
  ctx->display_ = *display;
  ctx->config_ = config;
  auto str = [](GLenum name) {
    const auto* s = reinterpret_cast<const char*>(glGetString(name));
    // glGetString returns null on an error, and a std::string must not be built from null.
    return std::string(s != nullptr ? s : "?");
  };
  ctx->adapter_ = fmt::format("{} ({}, {})", str(GL_RENDERER), str(GL_VENDOR), str(GL_VERSION));
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // A failed query leaves the 0 set above, and a negative value becomes 0 instead of wrapping to a
  // huge unsigned one.
  ctx->max_texture_size_ = static_cast<std::uint32_t>(max_size > 0 ? max_size : 0);
  if (prev_display != EGL_NO_DISPLAY && previous != EGL_NO_CONTEXT) {
    eglMakeCurrent(prev_display, prev_draw, prev_read, previous);
  } else {
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  // No longer current by now, so it is freed at once and not merely marked for deletion.
  eglDestroyContext(dpy, probe);
  log_target(kLogGpu)->info("compositor adapter: {}", ctx->adapter_);
  return std::shared_ptr<const GpuContext>(std::move(ctx));
}

// Call this on the thread that will use the context: it is left current there, in place of
// whatever was bound before.
Result<std::unique_ptr<GlContext>> GpuContext::create_thread_context() const {
  auto context = make_current_context(display_->display, config_);
  if (!context) {
    return std::unexpected(context.error());
  }
  auto gl = std::unique_ptr<GlContext>(new GlContext());
  // Keeps the display and config alive for the context's whole life; the destructor still asks for
  // the display.
  gl->gpu_ = shared_from_this();
  gl->context_ = *context;
  gl->api_ = gpu::make_gl_api(max_texture_size_);
  return gl;
}

// Debug builds abort on a call from another thread. With NDEBUG the first such call is logged and
// execution goes on, so callers get no signal.
void ThreadAffinity::check(const char* what) const {
  if (on_owner()) {
    return;
  }
#ifndef NDEBUG
  log_target(kLogGpu)->critical("gpu: {} used off its owning thread", what);
  std::abort();
#else
  if (!reported_) {
    reported_ = true;
    log_target(kLogGpu)->error("gpu: {} used off its owning thread", what);
  }
#endif
}

GlContext::~GlContext() {
  affinity_.check("GL context");
  EGLDisplay dpy = gpu_->egl_display();
  if (eglGetCurrentContext() != static_cast<EGLContext>(context_)) {
    // GL deletions act on the current context, so this one is bound first if another, or none, is
    // current.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  api_.reset();  // its GL objects go while the context is still current
  eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(dpy, context_);
}

// One surface serves both drawing and reading. Null keeps the context current with no surface, for
// rendering into framebuffer objects. False means the bind failed.
bool GlContext::bind_surface(void* egl_surface) {
  affinity_.check("GL context");
  EGLSurface s = egl_surface != nullptr ? static_cast<EGLSurface>(egl_surface) : EGL_NO_SURFACE;
  return eglMakeCurrent(gpu_->egl_display(), s, s, context_) == EGL_TRUE;
}

// Epoxy aborts on a call that nothing provides, so the extensions are looked up first; without
// them the answer is false.
bool GlContext::check_reset() {
  if (!epoxy_has_gl_extension("GL_KHR_robustness") &&
      !epoxy_has_gl_extension("GL_ARB_robustness")) {
    return false;
  }
  GLenum status = glGetGraphicsResetStatus();
  if (status == GL_NO_ERROR) {
    return false;
  }
  // The flag limits only the log to one line; the return value follows the status read in this
  // call.
  if (!reset_reported_) {
    reset_reported_ = true;
    log_target(kLogGpu)->error("gpu: the GL context was reset (status 0x{:x})", status);
  }
  return true;
}

}  // namespace brelvano::compositor
