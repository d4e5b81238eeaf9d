// Frame time of the canvas on this machine's GL (llvmpipe on CI machines), and the cost of
// frame uploads against a plain memcpy of the same bytes. The anchor for a frame is the
// plain draw: the same six 1080p frames uploaded into sRGB textures and each drawn once,
// one bilinear sample per pixel with premultiplied blending, into an sRGB canvas of the
// same size (BM_PlainSixTextureDraw*); compare each frame's cpu_ms and p95_ms with it in
// the same run. Each result carries the GL renderer, LP_NUM_THREADS and the core count;
// nothing here gates CI. Two-core figures: LP_NUM_THREADS=2 taskset -c 6,7 <binary>.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "brelvano/compositor/canvas.hpp"
#include "brelvano/compositor/gpu.hpp"

namespace brelvano::compositor {
namespace {

struct Gl {
  std::shared_ptr<const GpuContext> gpu;
  std::unique_ptr<GlContext> gl;
};

Gl& gl() {
  static Gl g = [] {
    Gl out;
    auto gpu = create_gpu_context(DisplayPlatform::Surfaceless);
    if (!gpu) std::abort();
    out.gpu = *gpu;
    auto ctx = out.gpu->create_thread_context();
    if (!ctx) std::abort();
    out.gl = std::move(*ctx);
    return out;
  }();
  return g;
}

void describe(benchmark::State& state) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  state.SetLabel(gl().gpu->adapter() + "; LP_NUM_THREADS=" + (threads ? threads : "unset") +
                 "; cores=" + std::to_string(std::thread::hardware_concurrency()));
}

// CPU time of the whole process, llvmpipe's threads included: steadier than wall time on a
// shared machine, and what a frame really costs.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Noise in every byte; `opaque` sets every alpha to 0xFF, as captures of windows without an
// alpha channel (nearly all X11 windows) arrive. Translucent frames are the worst case:
// nothing beneath a window can be left out.
std::vector<std::uint8_t> frame_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t seed,
                                      bool opaque = false) {
  std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 31 + seed * 17) & 0xFF);
    if (opaque && i % 4 == 3) bytes[i] = 0xFF;
  }
  return bytes;
}

// Six windows in a 3 × 2 grid, four of them with a blur region, a gradient, shadows.
CanvasScene six_cell_scene(std::uint32_t w, std::uint32_t h) {
  CanvasScene s;
  s.width = w;
  s.height = h;
  s.scale = static_cast<float>(h) / 1080.0f;
  s.theme.background = LinearGradientBackground{{20, 30, 60, 255}, {60, 20, 40, 255}, 135.0f};
  s.theme.shadow = true;
  s.theme.cornerRadius = 12;
  const float cw = static_cast<float>(w) / 3.0f;
  const float ch = static_cast<float>(h) / 2.0f;
  for (std::uint32_t i = 0; i < 6; ++i) {
    CanvasCell c;
    c.source_id = i + 1;
    c.texture = TextureRef::of_source(SourceKey::own(i + 1));
    c.has_texture = true;
    c.corner_radius = 12 * s.scale;
    const float x = (i % 3) * cw;
    const float y = (i / 3) * ch;
    c.cell = {x, y, cw, ch};
    const float fw = cw - 40 * s.scale;
    const float fh = fw * 9.0f / 16.0f;
    c.frame = {x + 20 * s.scale, y + (ch - fh) / 2, fw, fh};
    if (i < 4) {
      c.blur_rects.push_back({{c.frame.x + fw * 0.2f, c.frame.y + fh * 0.2f, fw * 0.5f, fh * 0.4f},
                              BlurStyle::Blur});
    }
    s.cells.push_back(c);
  }
  return s;
}

struct FrameOptions {
  bool uploads = true;
  bool opaque = true;
  bool blur = true;
  bool shadows = true;
  bool worker = false;  // frames copied by the upload worker, overlapping the drawing
  // Sources of half the size: fewer than two texels per drawn pixel, so the texture program's
  // box filter takes one tap per axis instead of two (the same quads otherwise).
  bool half_sources = false;
};

void frame_times(benchmark::State& state, std::uint32_t w, std::uint32_t h, FrameOptions o) {
  describe(state);
  auto& g = gl();
  gpu::GpuApi& api = g.gl->api();
  CanvasCompositor compositor(g.gpu, api, w, h);
  // Without uploads nothing changes from frame to frame, and the canvas would keep its
  // picture: these variants measure the whole frame drawn again.
  if (!o.uploads) compositor.set_partial_redraw(false);
  if (o.worker) {
    if (auto started = compositor.start_upload_worker(); !started) {
      state.SkipWithError(started.error().message().c_str());
      return;
    }
  }
  // Shared buffers, as captured frames arrive.
  const std::uint32_t sw = o.half_sources ? 960 : 1920;
  const std::uint32_t sh = o.half_sources ? 540 : 1080;
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> sources;
  for (std::uint8_t i = 0; i < 6; ++i) {
    sources.push_back(
        std::make_shared<const std::vector<std::uint8_t>>(frame_bytes(sw, sh, i, o.opaque)));
  }
  auto upload_all = [&] {
    for (std::uint32_t i = 0; i < 6; ++i) {
      (void)compositor.upload_source_frame(SourceKey::own(i + 1),
                                           {sw, sh, sw * 4, *sources[i], sources[i]});
    }
  };
  upload_all();
  compositor.source_textures().drain();
  CanvasScene scene = six_cell_scene(w, h);
  scene.theme.shadow = o.shadows;
  if (!o.blur) {
    for (auto& c : scene.cells) c.blur_rects.clear();
  }
  for (int i = 0; i < 10; ++i) {  // warm the programs and textures
    (void)compositor.render_canvas_frame(scene, false, {});
    api.finish();
  }
  std::vector<double> ms;
  double upload_ms = 0.0;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (o.uploads) upload_all();
    const auto uploaded = std::chrono::steady_clock::now();
    (void)compositor.render_canvas_frame(scene, false, {});
    api.finish();
    const auto done = std::chrono::steady_clock::now();
    upload_ms += std::chrono::duration<double, std::milli>(uploaded - start).count();
    ms.push_back(std::chrono::duration<double, std::milli>(done - start).count());
  }
  const double cpu_per_frame = (process_cpu_ms() - cpu_start) / static_cast<double>(ms.size());
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p95_ms"] = pct(0.95);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["frames"] = static_cast<double>(ms.size());
  state.counters["cpu_ms"] = cpu_per_frame;
  state.counters["upload_ms"] = upload_ms / static_cast<double>(ms.size());
  state.counters["blur_jobs"] = static_cast<double>(compositor.frame_stats().blur_jobs);
  state.counters["passes"] = static_cast<double>(compositor.frame_stats().canvas_passes);
}

// Six 1080p sources uploaded every frame (the worst case: each window changed), by the
// upload worker as on a software rasteriser, and on the render thread for comparison.
void BM_Frame1080pSixSourcesFourBlurs(benchmark::State& state) {
  frame_times(state, 1920, 1080, {.worker = true});
}
void BM_Frame1440pSixSourcesFourBlurs(benchmark::State& state) {
  frame_times(state, 2560, 1440, {.worker = true});
}
void BM_Frame1080pSixTranslucentSourcesFourBlurs(benchmark::State& state) {
  frame_times(state, 1920, 1080, {.opaque = false, .worker = true});
}
void BM_Frame1080pSixSourcesFourBlursOnRenderThread(benchmark::State& state) {
  frame_times(state, 1920, 1080, {});
}
void BM_Frame1440pSixSourcesFourBlursOnRenderThread(benchmark::State& state) {
  frame_times(state, 2560, 1440, {});
}
void BM_Frame1080pRenderOnly(benchmark::State& state) {
  frame_times(state, 1920, 1080, {.uploads = false});
}
void BM_Frame1080pNoBlur(benchmark::State& state) {
  frame_times(state, 1920, 1080, {.uploads = false, .blur = false});
}
void BM_Frame1080pNoBlurNoShadow(benchmark::State& state) {
  frame_times(state, 1920, 1080, {.uploads = false, .blur = false, .shadows = false});
}
// The cost of the box filter's second tap per axis: the same frame with sources of half the
// size, one tap per axis (each a bilinear sample of four texels, against sixteen at two).
void BM_Frame1080pNoBlurNoShadowOneTap(benchmark::State& state) {
  frame_times(state, 1920, 1080,
              {.uploads = false, .blur = false, .shadows = false, .half_sources = true});
}
BENCHMARK(BM_Frame1080pNoBlur)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1080pNoBlurNoShadowOneTap)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1080pNoBlurNoShadow)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1080pSixSourcesFourBlurs)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1080pSixTranslucentSourcesFourBlurs)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1440pSixSourcesFourBlurs)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1080pSixSourcesFourBlursOnRenderThread)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1440pSixSourcesFourBlursOnRenderThread)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1080pRenderOnly)->Iterations(300)->Unit(benchmark::kMillisecond);

// The anchor: the least a GL frame of six uploaded 1080p windows can cost. Its own context
// on its own thread, so that none of its state reaches the compositor's.
void plain_draw(benchmark::State& state, std::uint32_t w, std::uint32_t h, bool uploads) {
  describe(state);
  std::vector<double> ms;
  double cpu_per_frame = 0.0;
  std::string error;
  std::thread worker([&] {
    auto ctx = gl().gpu->create_thread_context();
    if (!ctx) {
      error = "no GL context";
      return;
    }
    const char* vs = R"(#version 330 core
uniform vec4 rect;  // x, y, w, h in canvas pixels
uniform vec2 size;
out vec2 uv;
void main() {
  vec2 corner = vec2(gl_VertexID & 1, (gl_VertexID >> 1) & 1);
  vec2 p = rect.xy + corner * rect.zw;
  uv = corner;
  gl_Position = vec4(2.0 * p.x / size.x - 1.0, 2.0 * p.y / size.y - 1.0, 0.0, 1.0);
})";
    const char* fs = R"(#version 330 core
uniform sampler2D frame;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(frame, uv); })";
    auto compile = [](GLenum kind, const char* text) {
      const GLuint s = glCreateShader(kind);
      glShaderSource(s, 1, &text, nullptr);
      glCompileShader(s);
      return s;
    };
    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fs));
    glLinkProgram(program);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    GLuint canvas = 0;
    glGenTextures(1, &canvas);
    glBindTexture(GL_TEXTURE_2D, canvas);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, static_cast<GLsizei>(w),
                 static_cast<GLsizei>(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, canvas, 0);
    std::vector<std::vector<std::uint8_t>> bytes;
    GLuint textures[6];
    glGenTextures(6, textures);
    const GLint swizzle[] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
    for (std::uint8_t i = 0; i < 6; ++i) {
      bytes.push_back(frame_bytes(1920, 1080, i, true));
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 1920, 1080, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   bytes.back().data());
    }
    const CanvasScene scene = six_cell_scene(w, h);
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, "size"), static_cast<float>(w),
                static_cast<float>(h));
    glUniform1i(glGetUniformLocation(program, "frame"), 0);
    const GLint rect = glGetUniformLocation(program, "rect");
    glBindVertexArray(vao);
    glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    auto frame = [&] {
      glActiveTexture(GL_TEXTURE0);
      if (uploads) {
        for (int i = 0; i < 6; ++i) {
          glBindTexture(GL_TEXTURE_2D, textures[i]);
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE,
                          bytes[i].data());
        }
      }
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      for (int i = 0; i < 6; ++i) {
        const auto& f = scene.cells[i].frame;
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glUniform4f(rect, f.x, f.y, f.w, f.h);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
      glFinish();
    };
    for (int i = 0; i < 10; ++i) frame();
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      frame();
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    cpu_per_frame = (process_cpu_ms() - cpu_start) / static_cast<double>(ms.size());
    glDeleteTextures(6, textures);
    glDeleteTextures(1, &canvas);
    glDeleteFramebuffers(1, &fbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
  });
  worker.join();
  if (!error.empty() || ms.empty()) {
    state.SkipWithError(error.empty() ? "no frames" : error.c_str());
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p95_ms"] = pct(0.95);
  state.counters["frames"] = static_cast<double>(ms.size());
  state.counters["cpu_ms"] = cpu_per_frame;
}
void BM_PlainSixTextureDraw1080p(benchmark::State& state) { plain_draw(state, 1920, 1080, true); }
void BM_PlainSixTextureDraw1080pNoUploads(benchmark::State& state) {
  plain_draw(state, 1920, 1080, false);
}
BENCHMARK(BM_PlainSixTextureDraw1080p)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSixTextureDraw1080pNoUploads)->Iterations(100)->Unit(benchmark::kMillisecond);

// One 1080p BGRA frame: staged through a pixel-buffer object, written directly, or copied.
void BM_Upload1080pStaged(benchmark::State& state) {
  describe(state);
  auto& g = gl();
  gpu::GpuApi& api = g.gl->api();
  SourceTextures textures(api);
  textures.set_direct_uploads(false);
  const auto bytes = frame_bytes(1920, 1080, 3);
  for (auto _ : state) {
    (void)textures.upload(SourceKey::own(1), {1920, 1080, 1920 * 4, bytes});
    textures.submit();
    api.finish();
  }
  state.counters["fallback"] = static_cast<double>(textures.uploads_fallback());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Upload1080pDirect(benchmark::State& state) {
  describe(state);
  auto& g = gl();
  gpu::GpuApi& api = g.gl->api();
  const gpu::Texture t = api.create_texture(gpu::Format::SourceBgra8Srgb, 1920, 1080, "source-frame");
  const auto bytes = frame_bytes(1920, 1080, 4);
  for (auto _ : state) {
    api.write_texture(t, 0, 1920, 1080, bytes.data(), 1920);
    api.finish();
  }
  api.destroy_texture(t);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The path the compositor takes on this GL (direct on llvmpipe), opacity scan included.
void upload_source_frame(benchmark::State& state, bool opaque) {
  describe(state);
  auto& g = gl();
  gpu::GpuApi& api = g.gl->api();
  SourceTextures textures(api);
  const auto bytes = frame_bytes(1920, 1080, 6, opaque);
  for (auto _ : state) {
    (void)textures.upload(SourceKey::own(1), {1920, 1080, 1920 * 4, bytes});
    textures.submit();
    api.finish();
  }
  state.counters["opaque"] = textures.lookup(SourceKey::own(1))->opaque ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
void BM_UploadSourceFrame1080pOpaque(benchmark::State& state) { upload_source_frame(state, true); }
void BM_UploadSourceFrame1080pTranslucent(benchmark::State& state) {
  upload_source_frame(state, false);
}

void BM_Memcpy1080p(benchmark::State& state) {
  const auto bytes = frame_bytes(1920, 1080, 5);
  std::vector<std::uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_Upload1080pStaged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload1080pDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadSourceFrame1080pOpaque)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadSourceFrame1080pTranslucent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::compositor
