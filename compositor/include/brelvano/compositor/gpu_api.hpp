#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brelvano::compositor::gpu {

// The GPU-call layer: every GL call of the compositor goes through this interface, one
// implementation over OpenGL 3.3 core (make_gl_api) and a recording fake for tests. Handles
// are small integers; 0 is "none". All calls run on the thread whose GL context is current
// (the owner of the layer), in call order, which is also the order the GPU runs them.
using Texture = std::uint32_t;
using Buffer = std::uint32_t;

enum class Format : std::uint8_t {
  SourceBgra8Srgb,  // captured frames: BGRA bytes, sampled as sRGB RGBA through a swizzle
  Rgba8Srgb,        // the canvas and images
  Rgba8,            // the white dummy
  R8,               // the glyph atlas
  Rgba16F,          // ink layers and the blur's low-resolution pair
};

struct TextureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TextureSize&) const = default;
};

// Which fragment program draws a run of quads. The texture program is specialised for the
// box filter's tap counts (1..4 per axis); the shapes program for one shading mode (0 for
// rounded rectangles and every mode without a program of its own).
struct QuadProgram {
  enum class Kind : std::uint8_t { Shapes, Texture, Premultiplied, Atlas };
  Kind kind = Kind::Shapes;
  std::uint8_t kx = 1;
  std::uint8_t ky = 1;
  std::uint8_t mode = 0;
  bool operator==(const QuadProgram&) const = default;
};

enum class Blend : std::uint8_t {
  Over,      // one, one-minus-src-alpha (premultiplied over)
  Multiply,  // dst colour, one-minus-src-alpha; alpha as Over
};

enum class BlurStage : std::uint8_t { Down, Blur, Composite };

// Pixels [x, x + w) × [y, y + h) of an offscreen target, rows from the top.
struct ScissorRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScissorRect&) const = default;
};

struct Viewport {
  float x = 0, y = 0, w = 0, h = 0;  // y from the top of the target
  bool operator==(const Viewport&) const = default;
};

class GpuApi {
 public:
  virtual ~GpuApi() = default;

  // Limits and identity read from the driver.
  virtual std::uint32_t max_texture_size() const = 0;
  // Whether frames are better written straight into their textures than staged: true on a
  // software rasteriser, where a staging buffer is one more copy on the same CPU.
  virtual bool prefers_direct_upload() const { return false; }

  // Textures. Contents start zeroed (not for Rgba16F render targets, which passes clear).
  virtual Texture create_texture(Format format, std::uint32_t width, std::uint32_t height,
                                 const char* label) = 0;
  virtual void destroy_texture(Texture texture) = 0;
  virtual TextureSize texture_size(Texture texture) const = 0;
  // Writes rows [y, y + height) of full width from CPU memory; row_length in pixels.
  virtual void write_texture(Texture texture, std::uint32_t y, std::uint32_t width,
                             std::uint32_t height, const std::uint8_t* data,
                             std::uint32_t row_length) = 0;
  // The texture's pixels as tightly packed RGBA bytes (or R bytes for R8), rows top first.
  virtual std::vector<std::uint8_t> read_texture(Texture texture) = 0;

  // Staging buffers for frame uploads (pixel-buffer objects in GL).
  virtual Buffer create_staging(std::size_t bytes, const char* label) = 0;
  virtual void destroy_buffer(Buffer buffer) = 0;
  // The buffer's memory for writing, or empty with the driver's text in `error`.
  virtual std::uint8_t* map_staging(Buffer buffer, std::string& error) = 0;
  virtual void unmap_staging(Buffer buffer) = 0;
  virtual void copy_staging_to_texture(Buffer buffer, Texture texture, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t row_length) = 0;
  // Marks the point after which the buffer may be written again; staging_ready answers,
  // without waiting, whether the GPU has passed it.
  virtual void fence_staging(Buffer buffer) = 0;
  virtual bool staging_ready(Buffer buffer) = 0;
  // Sharing between contexts that share no objects (EGL images and fences): a texture made
  // here can be drawn by another context through its image, and a fence lets another thread
  // wait until the GPU has passed this point. A layer without them answers null and 0.
  virtual void* export_texture(Texture) { return nullptr; }
  virtual void destroy_export(void*) {}
  // A texture of this context over an image another context exported; `format` says how
  // its bytes are sampled.
  virtual Texture import_texture(void*, Format, std::uint32_t, std::uint32_t, const char*) {
    return 0;
  }
  // Flushes and marks the point; waiting answers whether the GPU passed it in time.
  virtual void* insert_fence() { return nullptr; }
  virtual bool wait_fence(void*, std::uint64_t /*timeout_ns*/) { return true; }
  virtual void destroy_fence(void*) {}
  // Hands the recorded work to the GPU (the end of a submission).
  virtual void flush() = 0;
  // Waits until the GPU has finished everything (benchmarks and read-back only).
  virtual void finish() = 0;

  // Instance and uniform buffers.
  virtual Buffer create_buffer(std::size_t bytes, const char* label) = 0;
  virtual void write_buffer(Buffer buffer, std::size_t offset, const void* data,
                            std::size_t bytes) = 0;
  virtual void write_globals(float width, float height) = 0;

  // A pass into one colour target, optionally cleared first (straight RGBA, linear).
  virtual void begin_pass(Texture target, const std::optional<std::array<float, 4>>& clear,
                          const char* label) = 0;
  virtual void end_pass() = 0;
  // Instanced quads: 4 vertices, instances first .. first+count-1 of the instance buffer.
  virtual void draw_quads(Buffer instances, QuadProgram program, Blend blend, Texture texture,
                          std::uint64_t first, std::uint64_t count) = 0;
  // Limits the following quad draws of the pass to a rectangle; none lifts the limit (it is
  // lifted before anything else draws or clears).
  virtual void scissor(const std::optional<ScissorRect>& rect) = 0;
  // Limits everything drawn into canvas-sized targets until lifted with none: quad passes
  // (their clear too), the ink layers and the blur's composite; scissor() then limits within
  // it. The blur's low-resolution stages, blits and reads ignore it.
  virtual void clip(const std::optional<ScissorRect>& rect) = 0;
  // The "ink-layers" pass: both layers cleared to 0, MAX blending, the layer program.
  virtual void draw_ink_layers(Texture ink, Texture highlight, Buffer instances,
                               std::uint64_t first, std::uint64_t count) = 0;
  // One blur stage as its own pass: the stage's program reads `source` and its parameters
  // from the 112 bytes at slot × 256 of `params`.
  virtual void blur_stage(BlurStage stage, Texture target, Texture source, Buffer params,
                          std::uint32_t slot) = 0;
  // Draws `source` scaled into the viewport of the current default framebuffer, after
  // clearing it to opaque black; encode_srgb when the framebuffer stores sRGB bytes
  // without doing the encoding itself. A viewport that holds the source at its own size at
  // whole pixels (unscaled_placement) with encode_srgb gets the source's stored bytes
  // copied unchanged, and only what lies outside it cleared.
  virtual void blit(Texture source, std::uint32_t fb_width, std::uint32_t fb_height,
                    const std::optional<Viewport>& viewport, bool encode_srgb) = 0;
  // The same drawing limited to `rects` (framebuffer pixels, rows from the top) and without
  // the clear: what lies outside them stays as the framebuffer held it. Each pixel drawn
  // gets the bytes `blit` gives it.
  virtual void blit_rects(Texture source, std::uint32_t fb_width, std::uint32_t fb_height, const Viewport& viewport,
                          bool encode_srgb, std::span<const ScissorRect> rects) = 0;
  // Draws `source`, premultiplied linear colour, over the whole current default framebuffer
  // of a transparent window, after clearing it to transparent: the framebuffer receives
  // premultiplied sRGB-encoded bytes, as a compositing manager reads an ARGB window (with
  // encode_srgb the straight colour is encoded and premultiplied again; without, the
  // framebuffer encodes itself).
  virtual void blit_transparent(Texture source, std::uint32_t fb_width, std::uint32_t fb_height,
                                bool encode_srgb) = 0;
  // Reads the default framebuffer as RGBA rows, top first.
  virtual std::vector<std::uint8_t> read_framebuffer(std::uint32_t width,
                                                     std::uint32_t height) = 0;
  // Copies `rect` (texels, rows from the top) of an 8-bit RGBA texture as it is stored, in
  // B, G, R, A byte order, into `out`, whose rows lie `stride` bytes apart (a multiple of 4).
  // False, with nothing written, for a texture or rectangle it cannot read.
  virtual bool read_texture_bgra(Texture /*texture*/, const ScissorRect& /*rect*/, std::uint8_t* /*out*/,
                                 std::size_t /*stride*/) {
    return false;
  }
};

// Where `viewport` puts a source of `size` when it holds it unscaled: the whole-pixel
// rectangle it covers. None when drawing it there needs scaling or falls between pixels
// (within a thousandth of a pixel, what the aspect's float rounding leaves, counts as exact).
std::optional<ScissorRect> unscaled_placement(const Viewport& viewport, TextureSize size);

}  // namespace brelvano::compositor::gpu
