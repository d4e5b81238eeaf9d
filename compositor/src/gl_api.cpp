/*
 * Implements the GpuApi interface on OpenGL, with EGL for shared images and fences. GL names serve
 * directly as texture and buffer handles, and side tables remember their formats, sizes and
 * fences. Drawing into a texture goes through one framebuffer object: a pass attaches the target,
 * then draws pick a program, bind a source to texture unit 0 and issue instances; blits go to the
 * default framebuffer instead. These steps share the context's state, so code that binds another
 * draw framebuffer must also reset bound_target_. A context must be current from construction to
 * destruction.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "brelvano/compositor/log.hpp"
#include "brelvano/compositor/quad.hpp"
#include "gl_api_impl.hpp"
#include "shaders.hpp"

namespace brelvano::compositor::gpu {

namespace {

// link() ties the shaders' uniform blocks to these binding points and the draws bind buffers to
// the same numbers, so the two sides must agree.
constexpr GLuint kGlobalsBinding = 0;
constexpr GLuint kBlurBinding = 1;
// Bytes of one blur record that the shader sees. blur_stage places records 256 bytes apart, so
// this must not grow past 256 or neighbours would overlap.
constexpr GLsizeiptr kBlurRecordBytes = 112;

// Called by the driver, and since synchronous output is not enabled, possibly on another thread or
// after the call at fault has returned. Low severities are dropped to keep the log readable.
void APIENTRY debug_message(GLenum, GLenum type, GLuint id, GLenum severity, GLsizei length,
                            const GLchar* message, const void*) {
  if (severity == GL_DEBUG_SEVERITY_NOTIFICATION || severity == GL_DEBUG_SEVERITY_LOW) {
    return;
  }
  // A length that is not positive means measuring up to the terminator instead.
  std::string text(message, length > 0 ? static_cast<std::size_t>(length) : std::strlen(message));
  auto log = log_target(kLogGpu);
  if (type == GL_DEBUG_TYPE_ERROR) {
    log->error("gpu: {} (id {})", text, id);
  } else {
    log->warn("gpu: {} (id {})", text, id);
  }
}

// A failed compile is logged and the shader is still returned; the link that follows then fails
// and logs its own message.
GLuint compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    // Filled with zeros so that it prints as an empty string if the driver writes nothing; longer
    // logs are cut to fit.
    std::array<char, 4096> info{};
    glGetShaderInfoLog(shader, static_cast<GLsizei>(info.size()), nullptr, info.data());
    log_target(kLogGpu)->error("gpu: shader compilation failed: {}", info.data());
  }
  return shader;
}

// Links a program and fixes its bindings once, so draws need only bind resources. The program is
// left in use. A failed link is logged and the name still returned, so callers cache it and do not
// link again.
GLuint link(const char* vertex, const char* fragment) {
  GLuint vs = compile(GL_VERTEX_SHADER, vertex);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Only marks the shaders: GL keeps them while they are attached and frees them with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == 0) {
    std::array<char, 4096> info{};
    glGetProgramInfoLog(program, static_cast<GLsizei>(info.size()), nullptr, info.data());
    log_target(kLogGpu)->error("gpu: program link failed: {}", info.data());
  }
  glUseProgram(program);
  // Sampler uniforms get unit 0, where bind_source puts its texture. glUniform1i writes to the
  // program in use, hence glUseProgram first; a name this program lacks gives -1 and is skipped.
  for (const char* name : {"tex", "src"}) {
    GLint loc = glGetUniformLocation(program, name);
    if (loc >= 0) glUniform1i(loc, 0);
  }
  // Quad, blur and blit programs all pass through here, so a block that one of them lacks is
  // normal and is skipped.
  GLuint globals = glGetUniformBlockIndex(program, "Globals");
  if (globals != GL_INVALID_INDEX) glUniformBlockBinding(program, globals, kGlobalsBinding);
  GLuint blur = glGetUniformBlockIndex(program, "BlurParams");
  if (blur != GL_INVALID_INDEX) glUniformBlockBinding(program, blur, kBlurBinding);
  return program;
}

// What was recorded when the texture was created or imported. Uploads, readbacks and viewports
// rely on it instead of asking GL, and a handle without an entry counts as unknown.
struct TextureInfo {
  Format format = Format::Rgba8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct StagingInfo {
  std::size_t bytes = 0;
  // Owned here, null when there is nothing to wait for. It is deleted once it has signalled, when
  // a newer fence replaces it, or with the buffer.
  GLsync fence = nullptr;
  // Lets unmap_staging ignore a buffer that is not mapped.
  bool mapped = false;
};

// Owns the GL objects it creates and deletes them in the destructor. Exported images and inserted
// fences belong to the caller, who gives them back through destroy_export and destroy_fence.
// Programs are linked at first use.
class GlApi final : public GpuApi {
 public:
  // The initialisers already query extensions, so the context must be current before construction
  // starts.
  explicit GlApi(std::uint32_t max_texture_size)
      : max_texture_size_(max_texture_size),
        debug_labels_(epoxy_has_gl_extension("GL_KHR_debug")),
        egl_images_(epoxy_has_gl_extension("GL_OES_EGL_image")) {
    if (debug_labels_ || epoxy_gl_version() >= 43) {
      glEnable(GL_DEBUG_OUTPUT);
      glDebugMessageCallback(debug_message, nullptr);
    }
    // Rows are taken as tightly packed. With GL's default alignment of 4, an R8 row 5 pixels wide
    // would be read as 8 bytes and the rows after it would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // quad_vao_ carries the instance attributes; empty_vao_ has none and serves draws whose
    // vertices come from the shader alone, which still need a vertex array bound in a core
    // profile.
    glGenVertexArrays(1, &quad_vao_);
    glGenVertexArrays(1, &empty_vao_);
    glGenFramebuffers(1, &fbo_);
    glGenFramebuffers(1, &read_fbo_);
    // Bound to unit 0, this sampler overrides the filters and wrapping stored in a texture. The
    // channel swizzle is not sampler state, so it still comes from the texture.
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameterf(sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(sampler_, GL_TEXTURE_MAX_LOD, 32.0f);
    glGenBuffers(1, &globals_);
    glBindBuffer(GL_UNIFORM_BUFFER, globals_);
    // Room for the four floats that write_globals sends: a width, a height and two zeros.
    glBufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // One white texel, bound when a draw has no texture of its own so that the shader's sampler
    // still has a complete texture behind it.
    dummy_ = create_texture(Format::Rgba8, 1, 1, "dummy");
    const std::uint8_t white[4] = {255, 255, 255, 255};
    write_texture(dummy_, 0, 1, 1, white, 1);
    // Decides in draw_blit whether a viewport may keep its fractions or is cut to whole pixels.
    viewport_float_ = epoxy_gl_version() >= 41 || epoxy_has_gl_extension("GL_ARB_viewport_array");
    // Measured on llvmpipe at 1080p: 0.6 ms written directly, 1.2 ms through a pixel-buffer
    // object (the mapped copy and then the driver's copy, both on the CPU).
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString may return null, from which a std::string must not be built.
    const std::string name = renderer != nullptr ? renderer : "";
    direct_upload_ = name.find("llvmpipe") != std::string::npos ||
                     name.find("softpipe") != std::string::npos;
  }

  ~GlApi() override {
    for (auto& [key, program] : quad_programs_) glDeleteProgram(program);
    // Programs linked at first use are still 0 if nothing needed them.
    for (GLuint program : {layer_program_, blur_programs_[0], blur_programs_[1],
                           blur_programs_[2], blit_program_}) {
      if (program != 0) glDeleteProgram(program);
    }
    for (auto& [id, info] : staging_) {
      if (info.fence != nullptr) glDeleteSync(info.fence);
    }
    for (auto& [id, info] : staging_) {
      GLuint b = id;
      glDeleteBuffers(1, &b);
    }
    for (GLuint b : buffers_) glDeleteBuffers(1, &b);
    // dummy_ was made by create_texture, so it is in this table and goes with the rest.
    for (auto& [id, info] : textures_) {
      GLuint t = id;
      glDeleteTextures(1, &t);
    }
    glDeleteBuffers(1, &globals_);
    glDeleteSamplers(1, &sampler_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteFramebuffers(1, &read_fbo_);
    glDeleteVertexArrays(1, &quad_vao_);
    glDeleteVertexArrays(1, &empty_vao_);
  }

  std::uint32_t max_texture_size() const override { return max_texture_size_; }
  bool prefers_direct_upload() const override { return direct_upload_; }

  // Makes a texture with one level and records its format and size. A null data pointer leaves
  // texels undefined, so SourceBgra8Srgb and Rgba16F textures must be written or cleared before
  // they are sampled; the other formats start as zeros.
  Texture create_texture(Format format, std::uint32_t width, std::uint32_t height,
                         const char* label) override {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    set_sampling(format);
    const GLsizei w = static_cast<GLsizei>(width);
    const GLsizei h = static_cast<GLsizei>(height);
    std::vector<std::uint8_t> zeros;
    switch (format) {
      case Format::SourceBgra8Srgb: {
        // The bytes go in unchanged and the sampler reads them back as RGBA: a plain copy
        // instead of a per-pixel conversion on every upload.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        break;
      }
      case Format::Rgba8Srgb:
      case Format::Rgba8:
        // Widening first keeps the product out of 32 bits: 32768 × 32768 × 4 is 2^32, which would
        // wrap to 0.
        zeros.assign(std::size_t{width} * height * 4, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, format == Format::Rgba8 ? GL_RGBA8 : GL_SRGB8_ALPHA8, w,
                     h, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
        break;
      case Format::R8:
        zeros.assign(std::size_t{width} * height, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
        break;
      case Format::Rgba16F:
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
        break;
    }
    return finish_texture(tex, format, width, height, label);
  }

  void destroy_texture(Texture texture) override {
    if (texture == 0) return;
    // GL may give the freed name to a new texture. If the cache still held it, bind_target would
    // take the new one as attached already and skip attaching it.
    if (texture == bound_target_) bound_target_ = 0;
    textures_.erase(texture);
    GLuint t = texture;
    glDeleteTextures(1, &t);
  }

  // A handle that is not in the table gives a default TextureSize.
  TextureSize texture_size(Texture texture) const override {
    auto it = textures_.find(texture);
    if (it == textures_.end()) return {};
    return {it->second.width, it->second.height};
  }

  // Replaces rows starting at y, from column 0. row_length is the distance between source rows in
  // pixels, not bytes, and 0 means rows of exactly `width`. An unknown texture is ignored.
  void write_texture(Texture texture, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                     const std::uint8_t* data, std::uint32_t row_length) override {
    auto it = textures_.find(texture);
    if (it == textures_.end()) return;
    // With an unpack buffer bound, GL would take `data` as an offset into that buffer, not as a
    // pointer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_length));
    const bool r8 = it->second.format == Format::R8;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(y), static_cast<GLsizei>(width),
                    static_cast<GLsizei>(height), r8 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, data);
    // Row length is context state; left set, it would skew later uploads, such as the zero fill in
    // create_texture, which expect tight rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // Returns tightly packed rows in the texture's own order, one byte per pixel for R8 and four
  // otherwise. Swizzles act on sampling only, so a SourceBgra8Srgb texture gives back its BGRA
  // bytes; half-float values are clamped to 0..1. An unknown texture gives an empty vector.
  std::vector<std::uint8_t> read_texture(Texture texture) override {
    auto it = textures_.find(texture);
    if (it == textures_.end()) return {};
    const auto& info = it->second;
    const bool r8 = info.format == Format::R8;
    std::vector<std::uint8_t> out(std::size_t{info.width} * info.height * (r8 ? 1 : 4));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadPixels(0, 0, static_cast<GLsizei>(info.width), static_cast<GLsizei>(info.height),
                 r8 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    // A texture deleted while still attached to an unbound framebuffer would keep its storage, so
    // it is detached at once.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
  }

  // Creates an upload buffer whose contents are undefined until it is mapped and filled. The usual
  // order is map_staging, write, unmap_staging, copy_staging_to_texture, fence_staging, and then
  // staging_ready before the next map.
  Buffer create_staging(std::size_t bytes, const char*) override {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, b);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    staging_[b] = {bytes, nullptr, false};
    return b;
  }

  // Takes both kinds of buffer: an entry in staging_ tells them apart, and its fence goes with it.
  // Destroying a mapped buffer ends the mapping, so a pointer from map_staging must no longer be
  // used.
  void destroy_buffer(Buffer buffer) override {
    if (buffer == 0) return;
    if (auto it = staging_.find(buffer); it != staging_.end()) {
      if (it->second.fence != nullptr) glDeleteSync(it->second.fence);
      staging_.erase(it);
    } else {
      std::erase(buffers_, buffer);
    }
    GLuint b = buffer;
    glDeleteBuffers(1, &b);
  }

  // Maps the whole buffer for writing only. The old contents are discarded, so all bytes that a
  // copy will use must be written again, and the memory must not be read. On failure it returns
  // null and fills `error`.
  std::uint8_t* map_staging(Buffer buffer, std::string& error) override {
    auto it = staging_.find(buffer);
    if (it == staging_.end()) {
      error = "unknown staging buffer";
      return nullptr;
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    void* p = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(it->second.bytes),
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (p == nullptr) {
      error = "glMapBufferRange failed (GL error 0x" + to_hex(glGetError()) + ")";
      return nullptr;
    }
    it->second.mapped = true;
    return static_cast<std::uint8_t*>(p);
  }

  void unmap_staging(Buffer buffer) override {
    auto it = staging_.find(buffer);
    if (it == staging_.end() || !it->second.mapped) return;
    // The buffer must be unmapped before GL may read from it in copy_staging_to_texture.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    it->second.mapped = false;
  }

  // Copies from the start of the buffer into the top left of the texture, at four bytes per pixel.
  // The call may return before the GPU has read the buffer, which is why fence_staging should
  // follow it.
  void copy_staging_to_texture(Buffer buffer, Texture texture, std::uint32_t width,
                               std::uint32_t height, std::uint32_t row_length) override {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_length));
    // With the unpack buffer bound, the null pointer means offset 0 in that buffer.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width),
                    static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }

  // Marks the point after the commands issued so far, so it belongs after the copy. A second call
  // replaces the older fence, and the buffer then counts as busy until the later point.
  void fence_staging(Buffer buffer) override {
    auto it = staging_.find(buffer);
    if (it == staging_.end()) return;
    if (it->second.fence != nullptr) glDeleteSync(it->second.fence);
    it->second.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  }

  // Asks without blocking whether the buffer may be written again. One that was never fenced is
  // ready; an unknown buffer or a failed wait answers false.
  bool staging_ready(Buffer buffer) override {
    auto it = staging_.find(buffer);
    if (it == staging_.end()) return false;
    if (it->second.fence == nullptr) return true;
    // The zero flags mean this poll does not flush, so the commands must reach the GPU through
    // some other flush or swap before the fence can signal.
    GLenum r = glClientWaitSync(it->second.fence, 0, 0);
    if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED) {
      glDeleteSync(it->second.fence);
      it->second.fence = nullptr;
      return true;
    }
    return false;
  }

  // Wraps level 0 of the texture in an EGL image that shares its storage, for import_texture in
  // another context. Returns null without a current display or the extension.
  void* export_texture(Texture texture) override {
    EGLDisplay dpy = eglGetCurrentDisplay();
    if (texture == 0 || dpy == EGL_NO_DISPLAY ||
        !epoxy_has_egl_extension(dpy, "EGL_KHR_gl_texture_2D_image")) {
      return nullptr;
    }
    const EGLint attribs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    EGLImageKHR image =
        eglCreateImageKHR(dpy, eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                          reinterpret_cast<EGLClientBuffer>(static_cast<std::uintptr_t>(texture)),
                          attribs);
    return image == EGL_NO_IMAGE_KHR ? nullptr : image;
  }

  void destroy_export(void* image) override {
    if (image != nullptr) eglDestroyImageKHR(eglGetCurrentDisplay(), image);
  }

  // Makes a texture over the storage of an EGL image, copying nothing. Format and size are
  // recorded as the caller gives them and not compared with the image, so they must match the
  // exported texture. Returns 0 on failure.
  Texture import_texture(void* image, Format format, std::uint32_t width, std::uint32_t height,
                         const char* label) override {
    if (image == nullptr || !egl_images_) return 0;
    // Empties the error queue so that the check below speaks only of the image call.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, image);
    if (glGetError() != GL_NO_ERROR) {
      glBindTexture(GL_TEXTURE_2D, 0);
      glDeleteTextures(1, &tex);
      return 0;
    }
    set_sampling(format);
    return finish_texture(tex, format, width, height, label);
  }

  // The flush sends the fence to the GPU; otherwise a waiter in another context could wait on a
  // command still sitting in this one's queue. Null means there is no fence object, and wait_fence
  // returns true for it at once.
  void* insert_fence() override {
    EGLDisplay dpy = eglGetCurrentDisplay();
    if (dpy == EGL_NO_DISPLAY || !epoxy_has_egl_extension(dpy, "EGL_KHR_fence_sync")) {
      glFlush();
      return nullptr;
    }
    EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_FENCE_KHR, nullptr);
    glFlush();
    return sync == EGL_NO_SYNC_KHR ? nullptr : sync;
  }

  bool wait_fence(void* fence, std::uint64_t timeout_ns) override {
    if (fence == nullptr) return true;
    // Passes no flush flag because insert_fence has flushed already. A timeout and an error both
    // come back as false.
    const EGLint status = eglClientWaitSyncKHR(eglGetCurrentDisplay(), fence, 0, timeout_ns);
    return status == EGL_CONDITION_SATISFIED_KHR;
  }

  void destroy_fence(void* fence) override {
    if (fence != nullptr) eglDestroySyncKHR(eglGetCurrentDisplay(), fence);
  }

  void flush() override { glFlush(); }
  void finish() override { glFinish(); }

  // Creates a buffer with undefined contents and lists it for the destructor.
  Buffer create_buffer(std::size_t bytes, const char*) override {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_ARRAY_BUFFER, b);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    buffers_.push_back(b);
    return b;
  }

  // The binding target is only a handle for the write: buffers filled here serve as instance data
  // and as blur parameters alike. The range must lie within the created size, or GL rejects the
  // write.
  void write_buffer(Buffer buffer, std::size_t offset, const void* data,
                    std::size_t bytes) override {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offset),
                    static_cast<GLsizeiptr>(bytes), data);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  // Quad and ink layer draws read these values when they run, so they must suit the target before
  // drawing into it.
  void write_globals(float width, float height) override {
    const float data[4] = {width, height, 0.0f, 0.0f};
    glBindBuffer(GL_UNIFORM_BUFFER, globals_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(data), data);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
  }

  // Must come before draw_quads, which draws into whatever target is attached. Without a clear
  // colour the target keeps its contents.
  void begin_pass(Texture target, const std::optional<std::array<float, 4>>& clear,
                  const char*) override {
    bind_target(target);
    // Drops the last pass's scissor but keeps the clip. glClear obeys the scissor, so the clear
    // below stays within the clip too.
    apply_scissor(std::nullopt);
    if (clear) {
      glDisable(GL_BLEND);
      glClearColor((*clear)[0], (*clear)[1], (*clear)[2], (*clear)[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  }

  // There is nothing to close; the target stays attached, so another pass on it skips the
  // attachment.
  void end_pass() override {}

  // Draws `count` instances from `first`, each a strip of four vertices. Both blends expect
  // premultiplied source colour.
  void draw_quads(Buffer instances, QuadProgram program, Blend blend, Texture texture,
                  std::uint64_t first, std::uint64_t count) override {
    if (count == 0) return;
    glUseProgram(quad_program(program));
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    if (blend == Blend::Multiply) {
      // Gives src × dst + dst × (1 − alpha). A source of 0.25 at alpha 0.5 over 0.8 gives 0.2 +
      // 0.4 = 0.6, so a transparent source leaves the canvas as it was.
      glBlendFuncSeparate(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      // Source over destination: 0.3 at alpha 0.5 over 0.8 gives 0.3 + 0.4 = 0.7.
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, kGlobalsBinding, globals_);
    bind_source(texture != 0 ? texture : dummy_);
    point_instances(instances, first);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(count));
    glBindVertexArray(0);
  }

  void scissor(const std::optional<ScissorRect>& rect) override { apply_scissor(rect); }

  // Unlike a scissor, the clip lasts across passes until it is replaced. Setting it also drops the
  // current scissor.
  void clip(const std::optional<ScissorRect>& rect) override {
    clip_ = rect;
    apply_scissor(std::nullopt);
  }

  // The scissor within the clip: none with neither.
  void apply_scissor(const std::optional<ScissorRect>& rect) {
    // Scissor {10, 10, 50, 50} with clip {40, 0, 100, 30} has corners 40, 10 and 60, 30, giving
    // {40, 10, 20, 20}.
    std::optional<ScissorRect> r = rect;
    if (clip_) {
      if (!r) {
        r = clip_;
      } else {
        const std::int32_t x0 = std::max(r->x, clip_->x);
        const std::int32_t y0 = std::max(r->y, clip_->y);
        const std::int32_t x1 = std::min(r->x + r->w, clip_->x + clip_->w);
        const std::int32_t y1 = std::min(r->y + r->h, clip_->y + clip_->h);
        r = ScissorRect{x0, y0, x1 - x0, y1 - y0};
      }
    }
    if (!r) {
      glDisable(GL_SCISSOR_TEST);
      return;
    }
    // Offscreen targets keep row 0 at the top, which is GL's row 0 too.
    glEnable(GL_SCISSOR_TEST);
    // Rectangles that do not meet give a negative size. GL would reject it and keep the old
    // scissor, whereas a size of 0 draws nothing.
    glScissor(r->x, r->y, std::max(r->w, 0), std::max(r->h, 0));
  }

  // Fills two layers in one draw, one attachment each, so it binds the framebuffer itself instead
  // of using bind_target. The viewport follows the ink texture, and the highlight texture should
  // be of the same size.
  void draw_ink_layers(Texture ink, Texture highlight, Buffer instances, std::uint64_t first,
                       std::uint64_t count) override {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ink, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, highlight, 0);
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, both);
    auto size = texture_size(ink);
    glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    apply_scissor(std::nullopt);
    // Clears both layers even when count is 0, so an empty run removes what was drawn there
    // before.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    if (count > 0) {
      if (layer_program_ == 0) {
        layer_program_ = link(shaders::quad_vertex(), shaders::ink_layer_fragment().c_str());
      }
      glUseProgram(layer_program_);
      glEnable(GL_BLEND);
      // Both layers keep, per channel, the largest value drawn there.
      glBlendEquation(GL_MAX);
      // GL_MAX ignores the blend factors.
      glBlendFunc(GL_ONE, GL_ONE);
      glBindBufferBase(GL_UNIFORM_BUFFER, kGlobalsBinding, globals_);
      bind_source(dummy_);
      point_instances(instances, first);
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(count));
      glBindVertexArray(0);
      glBlendEquation(GL_FUNC_ADD);
    }
    // The second attachment must go before fbo_ serves single targets again: a leftover texture
    // would limit the drawable area to its own size.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    const GLenum one[1] = {GL_COLOR_ATTACHMENT0};
    glDrawBuffers(1, one);
    // fbo_ now has `ink` attached without bind_target knowing, so the cache is cleared to force a
    // new attachment.
    bound_target_ = 0;
  }

  // Runs one blur stage as a single strip without vertex attributes; its geometry comes from the
  // record in `slot` of `params`. The composite is blended over its target, while the other stages
  // overwrite theirs.
  void blur_stage(BlurStage stage, Texture target, Texture source, Buffer params,
                  std::uint32_t slot) override {
    // The stage's numeric value indexes blur_programs_, so it must stay within 0 to 2.
    auto index = static_cast<std::size_t>(stage);
    if (blur_programs_[index] == 0) {
      blur_programs_[index] = link(shaders::blur_vertex(), shaders::blur_fragment(stage));
    }
    bind_target(target);
    // The low-resolution pair has its own coordinates: the canvas's clip is not for it.
    if (stage == BlurStage::Composite) apply_scissor(std::nullopt);
    else glDisable(GL_SCISSOR_TEST);
    glUseProgram(blur_programs_[index]);
    if (stage == BlurStage::Composite) {
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
    // Slot 3 starts at byte 768. The 256-byte step satisfies the strictest offset alignment that
    // GL allows a driver to ask for.
    glBindBufferRange(GL_UNIFORM_BUFFER, kBlurBinding, params,
                      static_cast<GLintptr>(slot) * 256, kBlurRecordBytes);
    bind_source(source);
    glBindVertexArray(empty_vao_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
  }

  // Redraws the whole default framebuffer: the source where the viewport puts it and opaque black
  // elsewhere. Without a viewport everything is black.
  void blit(Texture source, std::uint32_t fb_width, std::uint32_t fb_height,
            const std::optional<Viewport>& viewport, bool encode_srgb) override {
    begin_blit(fb_width, fb_height);
    // Glears and framebuffer blits both obey the scissor, so one left from a pass would cut them
    // short.
    glDisable(GL_SCISSOR_TEST);
    if (const auto at = exact_copy(source, viewport, encode_srgb)) {
      clear_around(*at, fb_width, fb_height);
      copy_texels(source, *at, *at, fb_height);
      return;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!viewport) return;
    draw_blit(source, fb_height, *viewport, encode_srgb);
  }

  // Redraws only `rects`, given in rows from the top, and leaves other pixels alone. The
  // framebuffer must therefore still hold an earlier complete image, black bars included.
  void blit_rects(Texture source, std::uint32_t fb_width, std::uint32_t fb_height, const Viewport& viewport,
                  bool encode_srgb, std::span<const ScissorRect> rects) override {
    begin_blit(fb_width, fb_height);
    if (const auto at = exact_copy(source, viewport, encode_srgb)) {
      glDisable(GL_SCISSOR_TEST);
      for (const ScissorRect& r : rects) {
        // The part of a rectangle over the bars is cut away: the bars do not change while the
        // placement stays the same.
        const std::int32_t x0 = std::max(r.x, at->x);
        const std::int32_t y0 = std::max(r.y, at->y);
        const std::int32_t x1 = std::min(r.x + r.w, at->x + at->w);
        const std::int32_t y1 = std::min(r.y + r.h, at->y + at->h);
        if (x1 > x0 && y1 > y0) copy_texels(source, *at, {x0, y0, x1 - x0, y1 - y0}, fb_height);
      }
      return;
    }
    glEnable(GL_SCISSOR_TEST);
    for (const ScissorRect& r : rects) {
      if (r.w <= 0 || r.h <= 0) continue;
      // GL counts scissor rows from the bottom of the window.
      glScissor(r.x, static_cast<GLint>(fb_height) - r.y - r.h, r.w, r.h);
      // Draws the full image each time and lets the scissor trim it, so pixels are sampled at the
      // same positions as in a full blit.
      draw_blit(source, fb_height, viewport, encode_srgb);
    }
    glDisable(GL_SCISSOR_TEST);
  }

  // Prepares the default framebuffer for a blit. GL's own sRGB conversion is off because the
  // shader encodes when asked, and bound_target_ is cleared because fbo_ is no longer bound.
  void begin_blit(std::uint32_t fb_width, std::uint32_t fb_height) {
    if (blit_program_ == 0) {
      blit_program_ = link(shaders::blit_vertex(), shaders::blit_fragment());
      encode_location_ = glGetUniformLocation(blit_program_, "encode");
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    bound_target_ = 0;
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    glViewport(0, 0, static_cast<GLsizei>(fb_width), static_cast<GLsizei>(fb_height));
  }

  // Where the source lands when its stored bytes can go to the framebuffer as they are: it
  // is shown unscaled and the framebuffer keeps sRGB bytes without encoding them, so
  // sampling, decoding and encoding again would at best give the same bytes back.
  std::optional<ScissorRect> exact_copy(Texture source, const std::optional<Viewport>& viewport,
                                        bool encode_srgb) const {
    if (!viewport || !encode_srgb) return std::nullopt;
    const auto it = textures_.find(source);
    // SourceBgra8Srgb is left out because a framebuffer blit ignores the swizzle and would swap
    // red and blue.
    if (it == textures_.end() || (it->second.format != Format::Rgba8Srgb && it->second.format != Format::Rgba8)) {
      return std::nullopt;
    }
    return unscaled_placement(*viewport, {it->second.width, it->second.height});
  }

  // Clears the bars beside `at` to opaque black, not the pixels the copy covers.
  void clear_around(const ScissorRect& at, std::uint32_t fb_width, std::uint32_t fb_height) {
    // In a window of 100 × 80 with the image at {10, 5, 60, 40}, x1 is 70 and y1 is 45. The bars
    // are {0, 0, 100, 5}, {0, 45, 100, 35}, {0, 5, 10, 40} and {70, 5, 30, 40}, which do not
    // overlap.
    const std::int32_t W = static_cast<std::int32_t>(fb_width);
    const std::int32_t H = static_cast<std::int32_t>(fb_height);
    const std::int32_t x1 = std::min(at.x + at.w, W);
    const std::int32_t y1 = std::min(at.y + at.h, H);
    const ScissorRect bars[] = {
        {0, 0, W, at.y}, {0, y1, W, H - y1}, {0, at.y, at.x, y1 - at.y}, {x1, at.y, W - x1, y1 - at.y}};
    glClearColor(0, 0, 0, 1);
    glEnable(GL_SCISSOR_TEST);
    for (const ScissorRect& b : bars) {
      // An image that reaches or passes an edge leaves no bar there, and GL rejects negative
      // sizes.
      if (b.w <= 0 || b.h <= 0) continue;
      // Rows are turned to count from the bottom: in a window 100 high, a bar at row 10 that is 20
      // high starts at row 70.
      glScissor(b.x, H - b.y - b.h, b.w, b.h);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
  }

  // Copies framebuffer pixels `r` (rows from the top) from the source placed at `at`, byte
  // for byte: a blit between framebuffers with sRGB conversion off neither decodes nor
  // encodes. The window's rows count from its bottom, the texture's from its top.
  void copy_texels(Texture source, const ScissorRect& at, const ScissorRect& r, std::uint32_t fb_height) {
    // Callers switch the scissor off first, since it would cut the copy.
    read_from(source);
    const GLint sx = r.x - at.x;
    const GLint sy = r.y - at.y;
    const GLint top = static_cast<GLint>(fb_height) - r.y;
    // Giving the destination rows in falling order flips the image. With a height of 100 and 20
    // rows from row 10, an image placed at row 0 has its texture rows 10 to 30 land on 90 down to
    // 70.
    glBlitFramebuffer(sx, sy, sx + r.w, sy + r.h, r.x, top, r.x + r.w, top - r.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    read_from(0);
  }

  // Makes the texture the read framebuffer's colour; 0 lets it go and reads the default
  // framebuffer again.
  void read_from(Texture texture) {
    // Binds read_fbo_ in both cases: detaching has to happen while it is bound, before the default
    // framebuffer takes its place.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (texture != 0) {
      glReadBuffer(GL_COLOR_ATTACHMENT0);
    } else {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
  }

  void draw_blit(Texture source, std::uint32_t fb_height, const Viewport& viewport, bool encode_srgb) {
    // GL counts viewport rows from the bottom of the window.
    const float gl_y = static_cast<float>(fb_height) - viewport.y - viewport.h;
    // Without float viewports an image at 10.5 starts at pixel 10.
    if (viewport_float_) {
      glViewportIndexedf(0, viewport.x, gl_y, viewport.w, viewport.h);
    } else {
      glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(gl_y), static_cast<GLsizei>(viewport.w),
                 static_cast<GLsizei>(viewport.h));
    }
    glUseProgram(blit_program_);
    // Set for each draw, since blit_transparent shares this program and may have left another
    // value.
    glUniform1i(encode_location_, encode_srgb ? 1 : 0);
    bind_source(source);
    glBindVertexArray(empty_vao_);
    // A single triangle with no attributes; the viewport, and in blit_rects the scissor, bound
    // what it covers.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
  }

  // Draws the source over the whole framebuffer, cleared to transparent rather than black and with
  // no placement or bars.
  void blit_transparent(Texture source, std::uint32_t fb_width, std::uint32_t fb_height,
                        bool encode_srgb) override {
    if (blit_program_ == 0) {
      blit_program_ = link(shaders::blit_vertex(), shaders::blit_fragment());
      encode_location_ = glGetUniformLocation(blit_program_, "encode");
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    bound_target_ = 0;
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    // Only one side encodes: the shader when encode_srgb is set, otherwise GL as it writes to an
    // sRGB framebuffer.
    if (encode_srgb) {
      glDisable(GL_FRAMEBUFFER_SRGB);
    } else {
      glEnable(GL_FRAMEBUFFER_SRGB);
    }
    glViewport(0, 0, static_cast<GLsizei>(fb_width), static_cast<GLsizei>(fb_height));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(blit_program_);
    glUniform1i(encode_location_, encode_srgb ? 2 : 0);
    bind_source(source);
    glBindVertexArray(empty_vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    // Other blits expect conversion to be off, and copy_texels needs it off to keep bytes as they
    // are.
    glDisable(GL_FRAMEBUFFER_SRGB);
  }

  // Reads a rectangle into `out` as BGRA, with rows `stride` bytes apart and in the texture's
  // order. Returns false and writes nothing when the texture is unknown, its format is not a
  // four-byte RGBA one, or the rectangle is empty or outside it.
  bool read_texture_bgra(Texture texture, const ScissorRect& r, std::uint8_t* out, std::size_t stride) override {
    const auto it = textures_.find(texture);
    if (it == textures_.end() || out == nullptr || stride % 4 != 0) return false;
    const TextureInfo& info = it->second;
    if ((info.format != Format::Rgba8Srgb && info.format != Format::Rgba8) || r.x < 0 || r.y < 0 || r.w <= 0 ||
        r.h <= 0 || static_cast<std::uint32_t>(r.x + r.w) > info.width ||
        static_cast<std::uint32_t>(r.y + r.h) > info.height || stride < std::size_t{4} * static_cast<std::size_t>(r.w)) {
      return false;
    }
    read_from(texture);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // GL counts this in pixels, so a stride of 1024 bytes becomes 256; that is why the stride must
    // be a multiple of 4.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    glReadPixels(r.x, r.y, r.w, r.h, GL_BGRA, GL_UNSIGNED_BYTE, out);
    // The other readbacks expect tightly packed rows.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    read_from(0);
    return true;
  }

  // Returns the default framebuffer as RGBA with the top row first. It must run before a swap,
  // which may leave the back buffer undefined.
  std::vector<std::uint8_t> read_framebuffer(std::uint32_t width, std::uint32_t height) override {
    std::vector<std::uint8_t> rows(std::size_t{width} * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                 GL_UNSIGNED_BYTE, rows.data());
    // The window's row 0 is its bottom row: flip to top first.
    std::vector<std::uint8_t> out(rows.size());
    const std::size_t stride = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
      // With a height of 3, output row 0 takes GL row 2, row 1 stays and row 2 takes GL row 0.
      std::memcpy(out.data() + y * stride, rows.data() + (height - 1 - y) * stride, stride);
    }
    return out;
  }

 private:
  // Four digits from the low 16 bits, leading zeros kept: 0x502 gives "0502".
  static std::string to_hex(GLenum v) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
    return s;
  }

  // The bound texture's sampling: one level, linear filters, edges clamped; source frames
  // keep their BGRA bytes as they came and are read back as RGBA.
  static void set_sampling(Format format) {
    // Only level 0 exists. Without this limit and a filter that needs no mipmaps, GL would treat
    // the texture as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (format == Format::SourceBgra8Srgb) {
      // Bytes 10, 20, 30, 255 in BGRA order are stored as red 10 and blue 30. Sampling takes red
      // from the stored blue, so the shader sees red 30, green 20, blue 10.
      const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
  }

  // Labels the bound texture for GL debuggers, unbinds it and records its format and size.
  Texture finish_texture(GLuint tex, Format format, std::uint32_t width, std::uint32_t height,
                         const char* label) {
    if (debug_labels_ && label != nullptr) {
      glObjectLabel(GL_TEXTURE, tex, -1, label);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Overwrites an older entry if GL has handed out the same name again.
    textures_[tex] = {format, width, height};
    return tex;
  }

  void bind_target(Texture target) {
    // Attaching is skipped when fbo_ already draws into this texture. That holds only because code
    // that binds another draw framebuffer sets bound_target_ to 0.
    if (bound_target_ != target) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
      const GLenum one[1] = {GL_COLOR_ATTACHMENT0};
      glDrawBuffers(1, one);
      bound_target_ = target;
    }
    auto it = textures_.find(target);
    // A target missing from the table keeps the viewport and sRGB state of whatever came before.
    if (it != textures_.end()) {
      glViewport(0, 0, static_cast<GLsizei>(it->second.width),
                 static_cast<GLsizei>(it->second.height));
      // sRGB targets blend in linear light; half-float targets store linear values as they are.
      if (it->second.format == Format::Rgba8Srgb) {
        glEnable(GL_FRAMEBUFFER_SRGB);
      } else {
        glDisable(GL_FRAMEBUFFER_SRGB);
      }
    }
  }

  // The source must not be the texture being drawn into, since reading and writing the same texels
  // gives undefined results.
  void bind_source(Texture texture) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(0, sampler_);
  }

  // Without base-instance draws the attribute offsets are moved to the run's first instance.
  void point_instances(Buffer instances, std::uint64_t first) {
    // Leaves quad_vao_ bound for the draw that follows. Quad must begin with seven groups of four
    // floats and one of four unsigned integers, 16 bytes each; changing that layout means changing
    // this and the vertex shader together.
    glBindVertexArray(quad_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, instances);
    const std::uintptr_t base = static_cast<std::uintptr_t>(first) * sizeof(Quad);
    for (GLuint i = 0; i < 7; ++i) {
      glEnableVertexAttribArray(i);
      glVertexAttribPointer(i, 4, GL_FLOAT, GL_FALSE, sizeof(Quad),
                            reinterpret_cast<const void*>(base + i * 16));
      // Advances once per instance, so the four vertices of a strip share one Quad.
      glVertexAttribDivisor(i, 1);
    }
    glEnableVertexAttribArray(7);
    // The integer form hands the values over unchanged; glVertexAttribPointer would turn them into
    // floats.
    glVertexAttribIPointer(7, 4, GL_UNSIGNED_INT, sizeof(Quad),
                           reinterpret_cast<const void*>(base + 7 * 16));
    glVertexAttribDivisor(7, 1);
    // Each attribute has already recorded its buffer, so unbinding here does not affect the draw.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  GLuint quad_program(QuadProgram program) {
    // Packs the fields into decimal places: kind 1, mode 2, kx 3, ky 4 gives 10234. Keys stay
    // distinct only while kx and ky are below 10 and mode is below 100.
    const int key = static_cast<int>(program.kind) * 10000 + program.mode * 100 +
                    program.kx * 10 + program.ky;
    auto it = quad_programs_.find(key);
    if (it != quad_programs_.end()) return it->second;
    // The shader text is a temporary that lives until this statement ends, long enough for link to
    // use its pointer.
    GLuint p = link(shaders::quad_vertex(), shaders::quad_fragment(program).c_str());
    quad_programs_.emplace(key, p);
    return p;
  }

  std::uint32_t max_texture_size_;
  bool debug_labels_ = false;
  bool egl_images_ = false;
  GLuint quad_vao_ = 0;
  GLuint empty_vao_ = 0;
  GLuint fbo_ = 0;
  GLuint read_fbo_ = 0;
  GLuint sampler_ = 0;
  GLuint globals_ = 0;
  Texture dummy_ = 0;
  // The texture fbo_ draws into, or 0 when the draw framebuffer has been changed elsewhere and
  // must be set up again.
  Texture bound_target_ = 0;
  // In the target's pixels, with row 0 at the top; blits to the default framebuffer do not use it.
  std::optional<ScissorRect> clip_;
  bool viewport_float_ = false;
  bool direct_upload_ = false;
  std::map<int, GLuint> quad_programs_;
  GLuint layer_program_ = 0;
  std::array<GLuint, 3> blur_programs_{};
  GLuint blit_program_ = 0;
  // Looked up when blit_program_ is linked; GL ignores writes to location -1.
  GLint encode_location_ = -1;
  std::unordered_map<Texture, TextureInfo> textures_;
  std::unordered_map<Buffer, StagingInfo> staging_;
  // Buffers from create_buffer only; staging buffers live in staging_, so neither is deleted
  // twice.
  std::vector<GLuint> buffers_;
};

}  // namespace

// The caller makes a context current first. The size limit is only reported back through
// max_texture_size, not enforced when textures are created.
std::unique_ptr<GpuApi> make_gl_api(std::uint32_t max_texture_size) {
  return std::make_unique<GlApi>(max_texture_size);
}

}  // namespace brelvano::compositor::gpu
