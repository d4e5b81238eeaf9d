/*
 * Tests a transparent overlay window on a real X display by comparing pixels. The first test
 * starts a compositing manager and an xterm, grabs the screen, lays a 32-bit window over the
 * terminal, draws one region and one stroke into it, then reads both the window's own pixels and
 * the screen again. Both grabs cover the same rectangle, so one index means the same point in
 * each. X clients, drawing and compositing run asynchronously, so steps that depend on them are
 * polled with a time limit. The second test covers two refusals: a window already destroyed, and
 * an opaque one.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/compositor/tool_layer.hpp"

// Xlib last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace brelvano::compositor {
namespace {

using namespace std::chrono_literals;

// The condition is tested before the clock, so it runs at least once, and once more after the last
// sleep. Callers rely on its side effects: the lambdas leave the window, attributes or pixels they
// found in captured variables.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The strings are taken by value because argv needs writable pointers that stay valid until
// posix_spawnp returns. The list must not be empty, as argv[0] names the program. The child gets
// this process's environment, and so the same DISPLAY.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The test for a positive pid matters: kill with -1 would signal every process the user may
// signal. Resetting the caller's variable to -1 makes a second call do nothing, and waitpid leaves
// no zombie.
void stop(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

// A compositing manager owns this selection for as long as it runs; the S0 suffix ties the check
// to screen 0.
bool compositing_manager_running(Display* x) {
  return XGetSelectionOwner(x, XInternAtom(x, "_NET_WM_CM_S0", False)) != 0;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The root window's pixels in an area, as a compositing manager shows them.
std::vector<Rgb> root_pixels(int x, int y, int w, int h) {
  // The output is bare RGB, three bytes a pixel in rows from the top, with no header: 300 by 200
  // gives 180000 bytes.
  const std::string command = "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                              std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:- 2>/dev/null";
  std::vector<Rgb> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * h * 3);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), pipe);
  ::pclose(pipe);
  // A short read, as when the command fails, gives an empty vector, which callers notice by its
  // size.
  if (got != bytes.size()) return out;
  for (std::size_t i = 0; i < got; i += 3) out.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return out;
}

// Mean brightness from 0 to 255 of the half-open area [x0, x1) by [y0, y1), weighing the encoded
// values as they are. `w` is the row length of the whole grab, not of the area. An empty area
// gives 0.
double luminance(const std::vector<Rgb>& px, int w, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const Rgb& p = px[static_cast<std::size_t>(y) * w + x];
      sum += 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
      ++n;
    }
  }
  return n > 0 ? sum / n : 0;
}

// A layer over an xterm under a compositing manager: the xterm shows through where nothing
// is drawn, darkened under a solid-fill region, with the stroke over it; the layer's own
// pixels are premultiplied encoded colour with alpha 0 where nothing is drawn.
TEST(ToolLayerOnX, DrawsTransparentlyOverAWindowUnderACompositingManager) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  pid_t manager = spawn({"xcompmgr"});
  if (manager < 0) {
    XCloseDisplay(x);
    GTEST_SKIP() << "xcompmgr is not installed (scripts/deps.sh)";
  }
  // Declared before the guard, which holds it by reference: the guard is destroyed first, so both
  // processes are stopped on a failed ASSERT too. While this is still -1, stopping it does
  // nothing.
  pid_t term = -1;
  struct Guard {
    std::function<void()> f;
    ~Guard() { f(); }
  } guard{[&] {
    stop(term);
    stop(manager);
  }};
  ASSERT_TRUE(wait_until([&] { return compositing_manager_running(x); }, 10s));

  // An xterm full of text on white, at a known place.
  term = spawn({"xterm", "-geometry", "60x20+100+100", "-bg", "white", "-fg", "black", "-title", "tool-layer-xterm",
                "-e", "sh", "-c", "i=0; while [ $i -lt 40 ]; do echo Brelvano tool layer line $i; i=$((i+1)); done; sleep 600"});
  // A pid only says that the process started; its window comes later and is looked for by title.
  // The shell's long sleep keeps the window open and its text still while the two grabs are
  // compared.
  ASSERT_GT(term, 0);
  Window xterm = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        // The xterm client is a child of openbox's frame; search two levels down.
        if (!XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count && xterm == 0; ++i) {
          Window r2, p2;
          Window* inner = nullptr;
          unsigned n2 = 0;
          // The top-level window is a candidate itself, so the search also works when no window
          // manager has put the xterm into a frame.
          std::vector<Window> candidates{children[i]};
          if (XQueryTree(x, children[i], &r2, &p2, &inner, &n2)) {
            for (unsigned j = 0; j < n2; ++j) candidates.push_back(inner[j]);
            if (inner) XFree(inner);
          }
          for (Window c : candidates) {
            char* name = nullptr;
            if (XFetchName(x, c, &name) && name) {
              if (std::strcmp(name, "tool-layer-xterm") == 0) xterm = c;
              XFree(name);
            }
          }
        }
        if (children) XFree(children);
        return xterm != 0;
      },
      20s));
  XWindowAttributes attrs{};
  ASSERT_TRUE(wait_until([&] { return XGetWindowAttributes(x, xterm, &attrs) && attrs.map_state == IsViewable; }, 10s));
  int left = 0, top = 0;
  Window child;
  // A frame or border can move the client area away from the requested position, so its real
  // origin on the root is asked for.
  XTranslateCoordinates(x, xterm, DefaultRootWindow(x), 0, 0, &left, &top, &child);
  const int w = 300, h = 200;
  ASSERT_GE(attrs.width, w);
  ASSERT_GE(attrs.height, h);
  std::this_thread::sleep_for(500ms);  // the text and the composite settle
  const std::vector<Rgb> before = root_pixels(left, top, w, h);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(w * h));
  // Plain white would average 255, so a mean below 250 shows that there is text to compare.
  ASSERT_LT(luminance(before, w, 0, 0, w, h), 250.0) << "the xterm shows text";

  // The layer: a 32-bit ARGB override-redirect window over the xterm's client area.
  XVisualInfo info{};
  ASSERT_TRUE(XMatchVisualInfo(x, DefaultScreen(x), 32, TrueColor, &info));
  XSetWindowAttributes set{};
  // A visual other than the parent's needs its own colormap and an explicit border pixel, or
  // XCreateWindow fails with BadMatch.
  set.colormap = XCreateColormap(x, DefaultRootWindow(x), info.visual, AllocNone);
  set.border_pixel = 0;
  set.background_pixel = 0;
  // Keeps a window manager from framing or moving the layer, so its pixel (0, 0) stays at (left,
  // top) on the screen.
  set.override_redirect = True;
  const Window layer_window =
      XCreateWindow(x, DefaultRootWindow(x), left, top, w, h, 0, 32, InputOutput, info.visual,
                    CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect, &set);
  XMapRaised(x, layer_window);
  XSync(x, False);

  auto gpu = create_gpu_context(DisplayPlatform::X11, SurfaceAlpha::Alpha8);
  ASSERT_TRUE(gpu) << gpu.error().message();
  auto gl = (*gpu)->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  {
    // The inner block makes the surface and the layer go before the window is destroyed below.
    auto surface = EglWindowSurface::create(**gl, layer_window);
    ASSERT_TRUE(surface) << surface.error().message();
    EXPECT_EQ((*surface)->depth(), 32u);
    auto layer = create_tool_layer(*gpu, (*gl)->api(), std::move(*surface), w, h);
    ASSERT_TRUE(layer) << layer.error().message();
    EXPECT_EQ((*layer)->config().alpha_mode, "premultiplied");
    EXPECT_EQ((*layer)->config().present_mode, PresentMode::Immediate);

    ToolLayerScene scene;
    scene.scale = 1.0f;
    // Position and size: the region spans x 150 to 270 and y 20 to 110, which holds the sample at
    // (210, 100).
    scene.regions.push_back({{150, 20, 120, 90}, true, false, false, false});
    InkEntry stroke;
    stroke.points = {{40, 160, 1}, {120, 160, 1}, {200, 160, 1}};
    stroke.width = 24;
    stroke.color = 0xFF0000FFu;  // sRGB red
    stroke.alpha = 128.0f / 255.0f;
    scene.strokes.push_back(stroke);
    auto drawn = render_tool_layer(**layer, scene);
    ASSERT_TRUE(drawn) << drawn.error().message();
    ASSERT_TRUE(*drawn);
    (*gpu)->flush_x11();

    // The layer's own pixels: 0xAARRGGBB, premultiplied.
    unsigned long stroke_px = 0, corner_px = 1, region_px = 0;
    ASSERT_TRUE(wait_until(
        [&] {
          // All three samples come from one image. The window's background is 0, so a nonzero
          // alpha on the stroke's centre line means the drawing has arrived.
          XImage* image = XGetImage(x, layer_window, 0, 0, w, h, AllPlanes, ZPixmap);
          if (image == nullptr) return false;
          stroke_px = XGetPixel(image, 100, 160) & 0xFFFFFFFFul;
          corner_px = XGetPixel(image, 5, 5) & 0xFFFFFFFFul;
          region_px = XGetPixel(image, 210, 100) & 0xFFFFFFFFul;
          XDestroyImage(image);
          return (stroke_px >> 24) != 0;
        },
        10s));
    EXPECT_EQ(corner_px >> 24, 0u) << "nothing drawn: alpha 0";
    // Compares byte by byte, allowing 1 for rounding: 0x807F0000 passes for 0x80800000, though as
    // whole numbers they are far apart.
    auto near = [](unsigned long v, unsigned long want) {
      for (int shift = 0; shift < 32; shift += 8) {
        const long a = static_cast<long>((v >> shift) & 0xFF);
        const long b = static_cast<long>((want >> shift) & 0xFF);
        if (a - b > 1 || b - a > 1) return false;
      }
      return true;
    };
    // Alpha 128/255 is stored as 0x80, and full red times that alpha is 0x80 as well.
    EXPECT_TRUE(near(stroke_px, 0x80800000ul)) << std::hex << stroke_px;
    // The solid fill (18, 20, 26) at alpha 92, premultiplied.
    EXPECT_NEAR(static_cast<double>(region_px >> 24), 92.0, 1.0) << std::hex << region_px;
    // A premultiplied channel can't exceed its alpha; red here is about 18 * 92 / 255, or 6.
    EXPECT_LE((region_px >> 16) & 0xFF, 92u);

    // What the screen shows: the xterm untouched outside, darkened inside, the stroke over it.
    std::vector<Rgb> after;
    ASSERT_TRUE(wait_until(
        [&] {
          after = root_pixels(left, top, w, h);
          if (after.size() != before.size()) return false;
          const Rgb& p = after[static_cast<std::size_t>(160) * w + 100];
          // Half-transparent red gives about (255, 127, 127) over white and (128, 0, 0) over
          // black, so the margin of 60 holds on paper and on text alike.
          return p.r > p.g + 60;
        },
        10s));
    int changed_outside = 0;
    // This area ends left of the region, which starts at x 150, and above the stroke, whose
    // 24-pixel width around y 160 starts at 148.
    for (int yy = 0; yy < 120; ++yy) {
      for (int xx = 0; xx < 140; ++xx) {
        const Rgb& a = before[static_cast<std::size_t>(yy) * w + xx];
        const Rgb& b = after[static_cast<std::size_t>(yy) * w + xx];
        if (std::abs(a.r - b.r) > 2 || std::abs(a.g - b.g) > 2 || std::abs(a.b - b.b) > 2) ++changed_outside;
      }
    }
    EXPECT_EQ(changed_outside, 0) << "the xterm's text outside the drawing is untouched";
    // Measured 10 pixels inside the region's edges. White falls from 255 to about 170 (163 left of
    // it plus 7 from the fill), while black text rises by only about 7, so a mostly white area
    // drops by well over 40.
    EXPECT_LT(luminance(after, w, 160, 30, 260, 100), luminance(before, w, 160, 30, 260, 100) - 40)
        << "darkened inside the region";
    const Rgb& red = after[static_cast<std::size_t>(160) * w + 100];
    EXPECT_GT(red.r, red.g + 60) << red.r << "," << red.g << "," << red.b;
  }
  XDestroyWindow(x, layer_window);
  XCloseDisplay(x);
}

// A layer window that is gone before its surface is made gives no surface, and nothing else
// happens to the process.
TEST(ToolLayerOnX, AWindowGoneBeforeItsSurfaceGivesNoSurface) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 50, 50, 0, 0, 0);
  XSync(x, False);
  XDestroyWindow(x, window);
  // The server has handled the destruction once this returns, so the id is dead before GL's side
  // uses it.
  XSync(x, False);
  auto gpu = create_gpu_context(DisplayPlatform::X11, SurfaceAlpha::Alpha8);
  ASSERT_TRUE(gpu) << gpu.error().message();
  auto gl = (*gpu)->create_thread_context();
  ASSERT_TRUE(gl) << gl.error().message();
  bool gone = false;
  auto surface = EglWindowSurface::create(**gl, window, gone);
  EXPECT_FALSE(surface);
  // The flag tells a vanished window apart from other reasons for having no surface.
  EXPECT_TRUE(gone);
  // A 24-bit window can't carry a transparent layer.
  const Window opaque = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 50, 50, 0, 0, 0);
  XSync(x, False);
  auto opaque_gpu = create_gpu_context(DisplayPlatform::X11);
  ASSERT_TRUE(opaque_gpu);
  auto opaque_gl = (*opaque_gpu)->create_thread_context();
  ASSERT_TRUE(opaque_gl);
  auto opaque_surface = EglWindowSurface::create(**opaque_gl, opaque);
  // The opaque surface itself must succeed, so that the refusal checked below comes from making
  // the layer.
  ASSERT_TRUE(opaque_surface) << opaque_surface.error().message();
  auto layer = create_tool_layer(*opaque_gpu, (*opaque_gl)->api(), std::move(*opaque_surface), 50, 50);
  ASSERT_FALSE(layer);
  EXPECT_EQ(layer.error().message(), "failed to create surface: surface can't be transparent (alpha modes [opaque])");
  // The GL contexts are released while the window and this connection still exist.
  opaque_gl->reset();
  gl->reset();
  XDestroyWindow(x, opaque);
  XCloseDisplay(x);
}

}  // namespace
}  // namespace brelvano::compositor
