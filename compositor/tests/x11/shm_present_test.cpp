#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/target.hpp"

// Xlib last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace brelvano::compositor {
namespace {

constexpr std::uint32_t kW = 320;
constexpr std::uint32_t kH = 180;

// The canvas as the test knows it: RGBA bytes, rows from the top, opaque as the canvas is.
struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rgba.data() + (std::size_t{y} * w + x) * 4;
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
};

Picture noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
  return p;
}

// Copies `r` of `from` into `to`.
void copy_rect(const Picture& from, Picture& to, const PixelRect& r) {
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * from.w + x) * 4;
      std::copy_n(from.rgba.begin() + static_cast<std::ptrdiff_t>(at), 4, to.rgba.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

// What a window of `ww` × `wh` shows of `p` drawn unscaled at (`ox`, `oy`): black bars around.
std::vector<std::uint32_t> shown(const Picture& p, std::uint32_t ww, std::uint32_t wh, std::uint32_t ox,
                                 std::uint32_t oy, std::uint32_t mask) {
  std::vector<std::uint32_t> out(std::size_t{ww} * wh, 0xFF000000u & mask);
  for (std::uint32_t y = 0; y < p.h; ++y) {
    for (std::uint32_t x = 0; x < p.w; ++x) out[std::size_t{y + oy} * ww + x + ox] = p.pixel(x, y) & mask;
  }
  return out;
}

// The window's pixels as the X server holds them, once it has done all GL's connection sent.
std::vector<std::uint32_t> grab(Display* x, void* gl_display, Window window, std::uint32_t w, std::uint32_t h,
                                std::uint32_t mask) {
  XSync(static_cast<Display*>(gl_display), False);
  std::vector<std::uint32_t> out;
  XImage* image = XGetImage(x, window, 0, 0, w, h, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t xx = 0; xx < w; ++xx) {
      out.push_back(static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(xx), static_cast<int>(y))) & mask);
    }
  }
  XDestroyImage(image);
  return out;
}

// The first differing pixel, for a readable failure.
std::string first_difference(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want,
                             std::uint32_t w) {
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "(%zu, %zu): 0x%08x, not 0x%08x", i % w, i / w, got[i], want[i]);
      return text;
    }
  }
  return "none";
}

// How many shared-memory segments this process has attached.
int sysv_segments() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find("/SYSV") != std::string::npos ? 1 : 0;
  return n;
}

// Waits, within bounds, for the window to be mapped or to reach a size.
bool wait_configured(Display* x, Window window, std::uint32_t w, std::uint32_t h) {
  for (int i = 0; i < 2000; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(x, window, &a) != 0 && a.map_state == IsViewable && static_cast<std::uint32_t>(a.width) == w &&
        static_cast<std::uint32_t>(a.height) == h) {
      return true;
    }
    usleep(5000);
  }
  return false;
}

Window make_window(Display* x, std::uint32_t w, std::uint32_t h, int depth) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;
  XVisualInfo info{};
  Visual* visual = CopyFromParent;
  unsigned long mask = CWBackPixel | CWBorderPixel;
  if (depth == 32 && XMatchVisualInfo(x, DefaultScreen(x), 32, TrueColor, &info) != 0) {
    visual = info.visual;
    attributes.colormap = XCreateColormap(x, DefaultRootWindow(x), visual, AllocNone);
    mask |= CWColormap;
  } else {
    depth = CopyFromParent;
  }
  const Window window =
      XCreateWindow(x, DefaultRootWindow(x), 0, 0, w, h, 0, depth, InputOutput, visual, mask, &attributes);
  XMapWindow(x, window);
  XSync(x, False);
  return window;
}

// One canvas texture, written by the test, presented into one window through a PresentTarget.
struct Rig {
  std::shared_ptr<const GpuContext> gpu;
  std::unique_ptr<GlContext> gl;
  gpu::Texture canvas = 0;
  Picture picture;
  std::shared_ptr<std::atomic<std::uint64_t>> exposures = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<PresentTarget> target;
  std::uint64_t serial = 0;

  void write(const Picture& p) {
    picture = p;
    gl->api().write_texture(canvas, 0, p.w, p.h, p.rgba.data(), p.w);
  }
  // Presents draw `serial + 1`, changed in `rects` since the draw before, or all of it.
  ::testing::AssertionResult present(const std::optional<std::vector<PixelRect>>& rects) {
    target->canvas_changed({serial + 1, serial, rects});
    ++serial;
    auto done = target->render(gpu.get(), gl->api(), canvas, picture.w, picture.h);
    if (!done) return ::testing::AssertionFailure() << done.error().message();
    return ::testing::AssertionSuccess();
  }
};

// A real X window shown the canvas unscaled: the first frame, an Expose and a resize present
// it whole; after that only the changed rectangles (or, not told them, the whole canvas) are
// put into the window, without a swap.
// After every step the window holds, byte for byte, what the canvas texture holds.
class ShmPresentTest : public ::testing::TestWithParam<int> {};

TEST_P(ShmPresentTest, PutsOnlyTheChangedRectanglesAndTheWindowShowsTheCanvasByteForByte) {
  const int depth = GetParam();
  const std::uint32_t mask = depth == 32 ? 0xFFFFFFFFu : 0xFFFFFFu;
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  Window window = make_window(x, kW, kH, depth);
  ASSERT_TRUE(wait_configured(x, window, kW, kH));
  {
    XWindowAttributes a{};
    XGetWindowAttributes(x, window, &a);
    ASSERT_EQ(a.depth, depth);
  }
  Rig rig;
  const int segments_before = sysv_segments();
  auto gpu = create_gpu_context(DisplayPlatform::X11, depth == 32 ? SurfaceAlpha::Alpha8 : SurfaceAlpha::Opaque);
  ASSERT_TRUE(gpu) << gpu.error().message();
  rig.gpu = *gpu;
  auto gl = rig.gpu->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  rig.gl = std::move(*gl);
  rig.canvas = rig.gl->api().create_texture(gpu::Format::Rgba8Srgb, kW, kH, "canvas");
  rig.write(noise(kW, kH, 1));
  auto target = PresentTarget::create(std::make_unique<DeferredWindowSurface>(window, rig.exposures), kW, kH, true);
  ASSERT_TRUE(target) << target.error().message();
  rig.target = std::move(*target);
  rig.target->surface().adopt(*rig.gl);
  PresentTarget& t = *rig.target;
  void* gl_x = rig.gpu->x11_display();
  const auto window_shows = [&](const Picture& p, std::uint32_t ww, std::uint32_t wh, std::uint32_t ox,
                                std::uint32_t oy) -> ::testing::AssertionResult {
    const auto got = grab(x, gl_x, window, ww, wh, mask);
    const auto want = shown(p, ww, wh, ox, oy, mask);
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "first difference at " << first_difference(got, want, ww);
  };

  // The first frame: drawn whole, the stored bytes copied unchanged, and swapped.
  ASSERT_TRUE(rig.present(std::nullopt));
  EXPECT_EQ(t.stats().presented, 1u);
  EXPECT_EQ(t.put_presents(), 0u);
  ASSERT_TRUE(t.surface().can_put()) << "Xvfb offers MIT-SHM";
  EXPECT_TRUE(window_shows(rig.picture, kW, kH, 0, 0)) << "the whole present";
  Picture model = rig.picture;  // what the window should show

  // A small rectangle changes, and so does a pixel nobody reports: only the rectangle is put.
  const Picture second = noise(kW, kH, 2);
  Picture next = rig.picture;
  const PixelRect small{10, 20, 27, 29};
  copy_rect(second, next, small);
  copy_rect(second, next, {200, 100, 201, 101});
  rig.write(next);
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{small}));
  EXPECT_EQ(t.put_presents(), 1u);
  EXPECT_EQ(t.partial_presents(), 1u);
  EXPECT_EQ(t.stats().presented, 2u);
  copy_rect(rig.picture, model, small);
  EXPECT_TRUE(window_shows(model, kW, kH, 0, 0)) << "one rectangle put";
  EXPECT_EQ(sysv_segments(), segments_before + 1) << "one segment";

  // Two rectangles at the corners, one reaching past the canvas, and then nothing at all.
  const Picture third = noise(kW, kH, 3);
  const std::vector<PixelRect> two{{0, 0, 5, 5}, {300, 170, 330, 190}};
  next = rig.picture;
  copy_rect(third, next, two[0]);
  copy_rect(third, next, {300, 170, 320, 180});
  rig.write(next);
  ASSERT_TRUE(rig.present(two));
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{}));
  EXPECT_EQ(t.put_presents(), 3u);
  copy_rect(rig.picture, model, two[0]);
  copy_rect(rig.picture, model, {300, 170, 320, 180});
  EXPECT_TRUE(window_shows(model, kW, kH, 0, 0)) << "two rectangles put";

  // An Expose: drawn whole and swapped, the unreported pixel with it; the puts follow again.
  ++*rig.exposures;
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{{50, 50, 60, 60}}));
  EXPECT_EQ(t.put_presents(), 3u);
  EXPECT_EQ(t.partial_presents(), 3u) << "not drawn into the back buffer the puts left behind";
  EXPECT_TRUE(window_shows(rig.picture, kW, kH, 0, 0)) << "after the Expose";
  next = rig.picture;
  const PixelRect mid{100, 60, 180, 140};
  copy_rect(noise(kW, kH, 4), next, mid);
  rig.write(next);
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{mid}));
  EXPECT_EQ(t.put_presents(), 4u);
  EXPECT_TRUE(window_shows(rig.picture, kW, kH, 0, 0)) << "put after the Expose";
  // A draw that does not say what changed: all of the canvas is put.
  rig.write(noise(kW, kH, 10));
  ASSERT_TRUE(rig.present(std::nullopt));
  EXPECT_EQ(t.put_presents(), 5u);
  EXPECT_EQ(t.partial_presents(), 4u);
  EXPECT_TRUE(window_shows(rig.picture, kW, kH, 0, 0)) << "the whole canvas put";

  // Resized wider, as the Presenter is (its resize, its Expose): pillar boxes of 40 pixels,
  // the canvas still unscaled between them, all of it shown by the first present.
  XResizeWindow(x, window, kW + 80, kH);
  ASSERT_TRUE(wait_configured(x, window, kW + 80, kH));
  t.resize(kW + 80, kH);
  ++*rig.exposures;
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{mid}));
  EXPECT_EQ(t.put_presents(), 5u) << "the resized window is drawn whole";
  EXPECT_TRUE(window_shows(rig.picture, kW + 80, kH, 40, 0)) << "after the resize";
  next = rig.picture;
  const PixelRect edge{0, 90, 12, 101};
  copy_rect(noise(kW, kH, 5), next, edge);
  rig.write(next);
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{edge}));
  EXPECT_EQ(t.put_presents(), 6u);
  EXPECT_TRUE(window_shows(rig.picture, kW + 80, kH, 40, 0)) << "put beside the bar";
  // More than the segment holds (the whole canvas, reported five times over): it grows, and
  // the smaller one goes.
  rig.write(noise(kW, kH, 9));
  ASSERT_TRUE(rig.present(std::vector<PixelRect>(5, PixelRect{0, 0, static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH)})));
  EXPECT_EQ(t.put_presents(), 7u);
  EXPECT_TRUE(window_shows(rig.picture, kW + 80, kH, 40, 0)) << "put from a grown segment";
  EXPECT_EQ(sysv_segments(), segments_before + 1) << "still one segment";

  // Scaled: the sampled draw into the kept back buffer and a swap, never a put.
  XResizeWindow(x, window, 400, 400);
  ASSERT_TRUE(wait_configured(x, window, 400, 400));
  t.resize(400, 400);
  ++*rig.exposures;
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{edge}));
  EXPECT_EQ(t.partial_presents(), 6u) << "drawn whole";
  next = rig.picture;
  copy_rect(noise(kW, kH, 6), next, mid);
  rig.write(next);
  ASSERT_TRUE(rig.present(std::vector<PixelRect>{mid}));
  EXPECT_EQ(t.put_presents(), 7u);
  EXPECT_EQ(t.partial_presents(), 7u) << "drawn into the kept image";
  const auto partial = grab(x, gl_x, window, 400, 400, mask);
  ASSERT_TRUE(t.render(rig.gpu.get(), rig.gl->api(), rig.canvas, kW, kH));  // whole, unannounced
  const auto whole = grab(x, gl_x, window, 400, 400, mask);
  EXPECT_EQ(partial.size(), 400u * 400u);
  EXPECT_TRUE(partial == whole) << first_difference(partial, whole, 400);
  if (depth == 32) {
    for (const std::uint32_t px : partial) ASSERT_EQ(px >> 24, 0xFFu) << "opaque";
  }

  rig.target.reset();  // the surface goes before the window
  EXPECT_EQ(sysv_segments(), segments_before) << "the segment went with the surface";
  rig.gl->api().destroy_texture(rig.canvas);
  rig.gl.reset();
  XDestroyWindow(x, window);
  XCloseDisplay(x);
}

INSTANTIATE_TEST_SUITE_P(Depths, ShmPresentTest, ::testing::Values(24, 32),
                         [](const auto& info) { return info.param == 32 ? "Argb32" : "Rgb24"; });

// An X server of the test's own, without MIT-SHM.
class ServerWithoutShm {
 public:
  ServerWithoutShm() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp",
                                  "-extension", "MIT-SHM"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The server writes its display number once it listens.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ != 0 && poll(&p, 1, 60000) == 1) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~ServerWithoutShm() {
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// Without MIT-SHM the window is given what changed the way it always was: drawn into the
// kept back buffer and swapped, and it shows the canvas byte for byte all the same.
TEST(ShmPresentFallback, WithoutMitShmTheChangedRectanglesAreSwapped) {
  ServerWithoutShm server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  // GL's X connection is opened once per process, from DISPLAY.
  setenv("DISPLAY", server.display().c_str(), 1);
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  int opcode = 0, event = 0, error = 0;
  ASSERT_FALSE(XQueryExtension(x, "MIT-SHM", &opcode, &event, &error));
  Window window = make_window(x, kW, kH, 24);
  ASSERT_TRUE(wait_configured(x, window, kW, kH));
  Rig rig;
  auto gpu = create_gpu_context(DisplayPlatform::X11);
  ASSERT_TRUE(gpu) << gpu.error().message();
  rig.gpu = *gpu;
  ASSERT_FALSE(XQueryExtension(static_cast<Display*>(rig.gpu->x11_display()), "MIT-SHM", &opcode, &event, &error))
      << "GL's connection was opened on another server before this test";
  auto gl = rig.gpu->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  rig.gl = std::move(*gl);
  rig.canvas = rig.gl->api().create_texture(gpu::Format::Rgba8Srgb, kW, kH, "canvas");
  rig.write(noise(kW, kH, 7));
  auto target = PresentTarget::create(std::make_unique<DeferredWindowSurface>(window, rig.exposures), kW, kH, true);
  ASSERT_TRUE(target) << target.error().message();
  rig.target = std::move(*target);
  rig.target->surface().adopt(*rig.gl);
  void* gl_x = rig.gpu->x11_display();

  ASSERT_TRUE(rig.present(std::nullopt));
  EXPECT_FALSE(rig.target->surface().can_put());
  Picture next = rig.picture;
  const std::vector<PixelRect> rects{{10, 20, 27, 29}, {250, 0, 320, 40}};
  for (const PixelRect& r : rects) copy_rect(noise(kW, kH, 8), next, r);
  rig.write(next);
  ASSERT_TRUE(rig.present(rects));
  EXPECT_EQ(rig.target->partial_presents(), 1u);
  EXPECT_EQ(rig.target->put_presents(), 0u);
  EXPECT_EQ(rig.target->stats().presented, 2u);
  const auto got = grab(x, gl_x, window, kW, kH, 0xFFFFFF);
  const auto want = shown(rig.picture, kW, kH, 0, 0, 0xFFFFFF);
  EXPECT_TRUE(got == want) << first_difference(got, want, kW);

  rig.target.reset();
  rig.gl->api().destroy_texture(rig.canvas);
  rig.gl.reset();
  XDestroyWindow(x, window);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace brelvano::compositor
